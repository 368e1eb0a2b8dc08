"""Argument binding and conversion of the constructor and the four methods, and
the exceptions that opening failures and channel read failures become."""

import pathlib

import numpy as np
import pytest

from builders import ds1000z, tektronix_wfm
from trazel import Trazel


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexRaising:
    def __init__(self, exception):
        self.exception = exception

    def __index__(self):
        raise self.exception


class TypeErrorSubclass(TypeError):
    pass


@pytest.fixture
def capture(write):
    return Trazel(write(ds1000z))


# ---- binding: the interpreter's own messages, by hand ----

@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, "Trazel.__new__() missing 1 required positional argument: 'path'"),
    (("a", "b"), {}, "Trazel.__new__() takes 1 positional arguments but 2 were given"),
    ((), {"file": "a"}, "Trazel.__new__() got an unexpected keyword argument 'file'"),
    (("a",), {"path": "a"}, "Trazel.__new__() got multiple values for argument 'path'"),
    # too many positional arguments are reported before a bad keyword
    (("a", "b"), {"file": "a"}, "Trazel.__new__() takes 1 positional arguments but 2 were given"),
])
def test_constructor_binding(args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        Trazel(*args, **kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("method, args, kwargs, message", [
    ("channel_metadata", (), {}, "Trazel.channel_metadata() missing 1 required positional argument: 'channel'"),
    ("channel_metadata", (1, 2), {}, "Trazel.channel_metadata() takes 1 positional arguments but 2 were given"),
    ("channel_metadata", (), {"ch": 1}, "Trazel.channel_metadata() got an unexpected keyword argument 'ch'"),
    ("channel_metadata", (1,), {"channel": 1},
     "Trazel.channel_metadata() got multiple values for argument 'channel'"),
    ("get_time_axis", (1, 2, 3), {},
     "Trazel.get_time_axis() takes from 0 to 2 positional arguments but 3 were given"),
    ("get_time_axis", (), {"stop": 1}, "Trazel.get_time_axis() got an unexpected keyword argument 'stop'"),
    ("get_time_axis", (1,), {"start": 1}, "Trazel.get_time_axis() got multiple values for argument 'start'"),
    ("get_channel_data", (), {}, "Trazel.get_channel_data() missing 1 required positional argument: 'channel'"),
    ("get_channel_data", (), {"start": 0},
     "Trazel.get_channel_data() missing 1 required positional argument: 'channel'"),
    ("get_channel_data", (1, 2, 3, 4), {},
     "Trazel.get_channel_data() takes from 1 to 3 positional arguments but 4 were given"),
    ("get_channel_data", (1, 2), {"length": 1, "start": 0},
     "Trazel.get_channel_data() got multiple values for argument 'start'"),
    # keywords are judged in the order given
    ("get_channel_data", (1,), {"bogus": 1, "channel": 1},
     "Trazel.get_channel_data() got an unexpected keyword argument 'bogus'"),
    ("get_all_channels", (1, 2, 3), {},
     "Trazel.get_all_channels() takes from 0 to 2 positional arguments but 3 were given"),
    ("get_all_channels", (), {"channel": 1}, "Trazel.get_all_channels() got an unexpected keyword argument 'channel'"),
])
def test_method_binding(capture, method, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(capture, method)(*args, **kwargs)
    assert str(raised.value) == message


def test_keywords_bind_like_positions(write, capture):
    path = write(ds1000z)
    assert Trazel(path=path).model == Trazel(path).model
    expected = capture.get_channel_data(1, 2, 3)
    np.testing.assert_array_equal(capture.get_channel_data(length=3, start=2, channel=1), expected)
    np.testing.assert_array_equal(capture.get_time_axis(length=3, start=2), capture.get_time_axis(2, 3))
    assert capture.channel_metadata(channel=1) == capture.channel_metadata(1)


# ---- conversions ----

@pytest.mark.parametrize("path, message", [
    (b"capture.wfm", "argument 'path': 'bytes' object cannot be converted to 'str'"),
    (pathlib.Path("capture.wfm"), "argument 'path': 'PosixPath' object cannot be converted to 'str'"),
    (None, "argument 'path': 'NoneType' object cannot be converted to 'str'"),
])
def test_path_must_be_str(path, message):
    with pytest.raises(TypeError) as raised:
        Trazel(path)
    assert str(raised.value) == message
    assert raised.value.__cause__ is None


def test_path_str_subclass_is_accepted(write):
    class Name(str):
        pass

    assert Trazel(Name(write(ds1000z))).model == "DS1104Z"


def test_path_lone_surrogate_raises_unicode_encode_error():
    with pytest.raises(UnicodeEncodeError):
        Trazel("capture\udc80.wfm")


@pytest.mark.parametrize("make, message", [
    (lambda tmp: str(tmp / "missing.wfm"), "Failed to open WFM file: No such file or directory (os error 2)"),
    (lambda tmp: str(tmp / "a\0b"), "Failed to open WFM file: Invalid argument (os error 22)"),
    (lambda tmp: _file(tmp / "empty", b""),
     "Failed to open WFM file: File too small to contain a valid header (0 bytes)"),
    (lambda tmp: ds1000z(tmp / "m.wfm", model="DS1054"), "Failed to open WFM file: Unsupported model: DS1054"),
    # the whole engine text arrives, an inner NUL included
    (lambda tmp: tektronix_wfm(tmp / "v.wfm", version=b"WFM\0#003"),
     "Failed to open WFM file: Unsupported Tektronix WFM version: WFM\0#003"),
])
def test_open_failures_raise_os_error(tmp_path, make, message):
    with pytest.raises(OSError) as raised:
        Trazel(make(tmp_path))
    assert type(raised.value) is OSError
    assert raised.value.args == (message,)


def test_framed_record_failure_reaches_os_error_whole(tmp_path):
    path = _file(tmp_path / "short.wfm", open(ds1000z(tmp_path / "full.wfm"), "rb").read()[:90])
    with pytest.raises(OSError) as raised:
        Trazel(path)
    text = str(raised.value)
    assert text.startswith("Failed to open WFM file: ")
    assert "While parsing field 'ch1_file_offset' in WfmHeader1000Z" in text
    assert "\n" in text and "\x1b[" in text


def _file(path, data):
    path.write_bytes(data)
    return str(path)


# Integer parameters: int or __index__, None means omitted, OverflowError passes
# unchanged, an exact TypeError is renamed after the parameter.
@pytest.mark.parametrize("value, outcome", [
    (1, "ok"),
    (True, "ok"),
    (Index(1), "ok"),
    (np.uint8(1), "ok"),
    (0, (ValueError, "Channel index must be >= 1")),
    (5, (ValueError, "Channel must be between 1 and 4")),
    (2, (ValueError, "Channel 2 is not enabled")),
    (-1, (OverflowError, None)),
    (2 ** 64, (OverflowError, None)),
    (Index(-1), (OverflowError, None)),
    (1.0, (TypeError, "argument 'channel': 'float' object cannot be interpreted as an integer")),
    (None, (TypeError, "argument 'channel': 'NoneType' object cannot be interpreted as an integer")),
    ("1", (TypeError, "argument 'channel': 'str' object cannot be interpreted as an integer")),
    (Index("1"), (TypeError, "argument 'channel': __index__ returned non-int (type str)")),
    (IndexRaising(TypeErrorSubclass("mine")), (TypeErrorSubclass, "mine")),
    (IndexRaising(ValueError("mine")), (ValueError, "mine")),
])
def test_channel_conversion(capture, value, outcome):
    if outcome == "ok":
        np.testing.assert_array_equal(capture.get_channel_data(value), capture.get_channel_data(1))
        return
    kind, message = outcome
    with pytest.raises(Exception) as raised:
        capture.get_channel_data(value)
    assert type(raised.value) is kind
    if message is not None:
        assert str(raised.value) == message


@pytest.mark.parametrize("method, name, call", [
    ("channel_metadata", "channel", lambda t, v: t.channel_metadata(v)),
    ("get_time_axis", "start", lambda t, v: t.get_time_axis(v)),
    ("get_time_axis", "length", lambda t, v: t.get_time_axis(0, v)),
    ("get_channel_data", "start", lambda t, v: t.get_channel_data(1, v)),
    ("get_channel_data", "length", lambda t, v: t.get_channel_data(1, length=v)),
    ("get_all_channels", "start", lambda t, v: t.get_all_channels(start=v)),
    ("get_all_channels", "length", lambda t, v: t.get_all_channels(None, v)),
])
def test_every_integer_parameter_converts_alike(capture, method, name, call):
    with pytest.raises(TypeError) as raised:
        call(capture, 1.5)
    assert str(raised.value) == f"argument '{name}': 'float' object cannot be interpreted as an integer"
    with pytest.raises(OverflowError):
        call(capture, -1)
    with pytest.raises(OverflowError):
        call(capture, 2 ** 64)
    call(capture, 2 ** 64 - 1)
    call(capture, Index(2))


def test_channel_none_is_a_wrong_type_for_metadata(capture):
    with pytest.raises(TypeError) as raised:
        capture.channel_metadata(None)
    assert str(raised.value) == "argument 'channel': 'NoneType' object cannot be interpreted as an integer"


def test_renamed_type_error_keeps_the_original_cause(capture):
    inner = TypeError("inner")
    try:
        raise TypeError("not an index") from inner
    except TypeError as e:
        failing = e
    with pytest.raises(TypeError) as raised:
        capture.get_channel_data(IndexRaising(failing))
    assert str(raised.value) == "argument 'channel': not an index"
    assert raised.value.__cause__ is inner


def test_arguments_convert_in_parameter_order(capture):
    with pytest.raises(TypeError, match="argument 'channel'"):
        capture.get_channel_data(1.0, -1, 1.0)
    with pytest.raises(OverflowError):
        capture.get_channel_data(1, -1, 1.0)
    with pytest.raises(TypeError, match="argument 'length'"):
        capture.get_channel_data(1, 0, 1.0)


def test_none_and_omitted_are_the_same(capture):
    np.testing.assert_array_equal(capture.get_channel_data(1, None, None), capture.get_channel_data(1))
    np.testing.assert_array_equal(capture.get_time_axis(None, None), capture.get_time_axis())
    for a, b in zip(capture.get_all_channels(None, None), capture.get_all_channels()):
        assert (a is None and b is None) or np.array_equal(a, b)


def _class_whose_name_is(name):
    """A class whose metaclass makes __name__ any object, or raise."""
    class Meta(type):
        @property
        def __name__(cls):
            if isinstance(name, BaseException):
                raise name
            return name

    return Meta("Hidden", (), {})


@pytest.mark.parametrize("name", [12345, 10**35, 7, None, b"Hidden", RuntimeError("no name")])
@pytest.mark.parametrize("parameter, call", [
    ("path", lambda t, v: Trazel(v)),
    ("channel", lambda t, v: t.get_channel_data(v)),
    ("channel", lambda t, v: t.channel_metadata(v)),
    ("start", lambda t, v: t.get_time_axis(v)),
    ("length", lambda t, v: t.get_all_channels(None, v)),
])
def test_wrong_type_whose_class_name_is_no_str_raises_the_named_type_error(capture, name, parameter, call):
    with pytest.raises(TypeError) as raised:
        call(capture, _class_whose_name_is(name)())
    assert type(raised.value) is TypeError
    assert str(raised.value).startswith(f"argument '{parameter}': ")
    assert "Hidden" in str(raised.value)  # the type's repr stands in for its name


@pytest.mark.parametrize("call", [
    lambda t: Trazel(b"capture.wfm"),
    lambda t: t.get_channel_data(1.0),
    lambda t: t.get_channel_data(1, IndexRaising(TypeError("no index"))),
])
def test_renamed_type_error_keeps_the_exception_being_handled_as_context(capture, call):
    try:
        raise KeyError("being handled")
    except KeyError as handled:
        with pytest.raises(TypeError) as raised:
            call(capture)
        expected_context = handled
    assert raised.value.__context__ is expected_context
    assert raised.value.__cause__ is None
    assert not raised.value.__suppress_context__
