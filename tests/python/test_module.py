"""The module surface: names, version, the class as a CPython type, its text
signatures, single initialisation, and NumPy found only when an array is made."""

import inspect
import weakref

import pytest

import trazel
import trazel._core as core
from builders import ds1000z
from trazel import Trazel


def test_module_names_and_version():
    assert core.__all__ == ["Trazel", "__version__"]
    assert core.__version__ == "0.4.1"
    assert trazel.__version__ == core.__version__
    assert trazel.Trazel is core.Trazel
    assert core.__doc__ == ""
    assert {name for name in vars(core) if not name.startswith("__")} == {"Trazel"}


def test_class_identity():
    assert Trazel.__name__ == "Trazel"
    assert Trazel.__qualname__ == "Trazel"
    assert Trazel.__module__ == "builtins"
    assert Trazel.__bases__ == (object,)


@pytest.mark.parametrize("owner, signature", [
    (Trazel, "(path)"),
    (Trazel.channel_metadata, "(self, /, channel)"),
    (Trazel.get_time_axis, "(self, /, start=None, length=None)"),
    (Trazel.get_channel_data, "(self, /, channel, start=None, length=None)"),
    (Trazel.get_all_channels, "(self, /, start=None, length=None)"),
])
def test_text_signatures_and_empty_docs(owner, signature):
    assert str(inspect.signature(owner)) == signature
    assert not owner.__doc__


@pytest.mark.parametrize("name", ["model", "firmware", "enabled_channels", "x_origin", "x_increment", "sample_rate"])
def test_properties_are_read_only(write, name):
    t = Trazel(write(ds1000z))
    assert vars(Trazel)[name].__doc__ == ""
    with pytest.raises(AttributeError):
        setattr(t, name, 1)
    with pytest.raises(AttributeError):
        delattr(t, name)


def test_no_subclass_no_dict_no_weakref(write):
    with pytest.raises(TypeError):
        type("Sub", (Trazel,), {})
    t = Trazel(write(ds1000z))
    assert not hasattr(t, "__dict__")
    with pytest.raises(AttributeError):
        t.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(t)


def test_descriptors_refuse_a_foreign_receiver():
    with pytest.raises(TypeError):
        Trazel.get_channel_data(object(), 1)
    with pytest.raises(TypeError):
        Trazel.model.__get__(object())


def test_second_initialisation_raises_import_error(run_python):
    out = run_python("""
        import importlib, sys
        import trazel._core
        del sys.modules["trazel._core"]
        try:
            importlib.import_module("trazel._core")
        except ImportError as e:
            print("ImportError", e)
    """)
    assert out.startswith("ImportError ") and "once" in out


def test_import_does_not_import_numpy(run_python):
    out = run_python("""
        import sys
        import trazel
        print("numpy" in sys.modules)
    """)
    assert out.split() == ["False"]


def test_missing_numpy_is_an_internal_fault_at_the_first_array(run_python, write):
    path = write(ds1000z)
    out = run_python(f"""
        import sys
        sys.modules["numpy"] = None          # import numpy now fails
        import trazel
        t = trazel.Trazel({path!r})
        print(t.model, t.enabled_channels, t.channel_metadata(1)["channel"], t.x_increment)
        for call in (lambda: t.get_channel_data(1), lambda: t.get_all_channels(), lambda: t.get_time_axis()):
            try:
                call()
            except Exception:
                print("an Exception")
            except BaseException as e:
                capsule = str(e).startswith("Failed to access NumPy array API capsule")
                print(type(e).__bases__ == (BaseException,), capsule)
        del sys.modules["numpy"]             # a later call tries again
        print(t.get_channel_data(1)[:2].tolist(), t.model)
    """)
    lines = out.splitlines()
    assert lines[0] == "DS1104Z [1] 1 1e-09"
    assert lines[1:4] == ["True True"] * 3
    assert lines[4] == "[-27.0, -26.0] DS1104Z"


def test_numpy_failing_with_an_unreadable_exception_name_still_names_the_failure(run_python, write):
    path = write(ds1000z)
    out = run_python(f"""
        import sys

        class Meta(type):
            @property
            def __name__(cls):
                raise RuntimeError("unreadable name")

        class Odd(Exception, metaclass=Meta):
            def __str__(self):
                return "odd " + str(len("failure"))   # fails if an error is still pending

        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "numpy":
                    raise Odd()

        sys.meta_path.insert(0, Refuse())
        import trazel
        try:
            trazel.Trazel({path!r}).get_channel_data(1)
        except BaseException as e:
            print(str(e))
    """)
    assert out == "Failed to access NumPy array API capsule: odd 7\n"


def test_instance_made_without_the_constructor_is_refused_and_freed(run_python):
    out = run_python("""
        import gc
        from trazel import Trazel

        Trazel.__new__ = staticmethod(lambda cls, *args: object.__new__(cls))
        t = Trazel("never opened")
        calls = [lambda: t.model, lambda: t.firmware, lambda: t.enabled_channels, lambda: t.x_origin,
                 lambda: t.x_increment, lambda: t.sample_rate, lambda: t.channel_metadata(1),
                 lambda: t.get_time_axis(), lambda: t.get_channel_data(1), lambda: t.get_all_channels()]
        for call in calls:
            try:
                call()
                print("answered")
            except ValueError as e:
                print(e)
        del t
        gc.collect()
        print("freed")
    """)
    lines = out.splitlines()
    assert lines[:-1] == ["this Trazel object holds no capture: it was not made by Trazel(path)"] * 10
    assert lines[-1] == "freed"
