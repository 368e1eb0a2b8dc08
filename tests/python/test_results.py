"""What the properties and methods return for each format's capture: texts,
channel lists, time axes, metadata dictionaries, and arrays that take over the
engine's buffers (float32 samples, float64 times) without a copy."""

import gc
import math

import numpy as np
import pytest

import builders
from trazel import Trazel

# Default capture of each builder: model, firmware, enabled channels, time axis
# (x_origin, x_increment) or None, samples of the first enabled channel, and which
# slots of get_all_channels hold an array.
EXPECTED = {
    "ds1000z": ("DS1104Z", "00.04.04.SP4", [1], (-1e-8, 1e-9), np.arange(100, 120) - 127, [1, 0, 0, 0]),
    "ds1000e": ("DS1000E", "Unknown", [1, 2], None, 125 - np.arange(100, 110), [1, 1]),
    "ds2000": ("DS2202A", "00.03.05.SP2", [1], (-5e-6, 1e-6), np.arange(100, 110) - 127, [1, 0, 0, 0]),
    "ds4000": ("DS4054", "00.02.03.00.01", [1], (-2.5e-6, 5e-7), np.arange(100, 110) - 127, [1, 0, 0, 0]),
    "tektronix_wfm": ("Tektronix", "WFM#003", [1], None, [0.0, 0.5, 1.0, 1.5, 2.0], [1]),
    "isf": ("Tektronix ISF", "ISF", [1], (-5e-5, 1e-6), [6.0, 7.0, 8.0, 9.0], [1]),
    "dho": ("DHO1204", "Unknown", [1], (-1.4e-7, 4e-8), np.arange(-3, 4), [1, 0, 0, 0]),
    "keysight": ("DSO-X 1204G", "Agilent/Keysight", [1], (-5e-9, 1e-9), [0.5, -0.25, 1.0], [1]),
    "siglent": ("Siglent SDS", "Unknown", [1], (-0.007, 1e-6), np.arange(10), [1, 0, 0, 0]),
    "lecroy": ("LeCroy (LECROY_2_3)", "Unknown", [1], (-1e-8, float(np.float32(2e-9))),
               [-1.0, -0.75, -0.5, -0.25, 0.0], [1]),
    "rohde_schwarz": ("Rohde & Schwarz RTP/RTO/RTE", "Unknown", [1], (-0.5, 0.25), [0.5, -0.5, 0.25, 1.0], [1]),
}


def assert_engine_array(array, dtype):
    """One-dimensional, contiguous, writable, not owning its data: its base holds the buffer."""
    assert type(array) is np.ndarray and array.dtype == dtype and array.ndim == 1
    assert array.flags.writeable and array.flags.c_contiguous and array.flags.aligned
    assert not array.flags.owndata
    assert type(array.base).__name__ == "SampleBuffer"
    assert array.__array_interface__["data"][0] != 0


def test_each_format(any_capture):
    name, path = any_capture
    model, firmware, enabled, axis, samples, slots = EXPECTED[name]
    t = Trazel(path)
    assert (t.model, t.firmware, t.enabled_channels) == (model, firmware, enabled)

    data = t.get_channel_data(enabled[0])
    assert_engine_array(data, np.float32)
    np.testing.assert_allclose(data, np.asarray(samples, np.float32), rtol=1e-6, atol=1e-6)

    every = t.get_all_channels()
    assert [a is not None for a in every] == [bool(s) for s in slots]
    for array in filter(lambda a: a is not None, every):
        assert_engine_array(array, np.float32)
    np.testing.assert_array_equal(every[enabled[0] - 1], data)

    if axis is None:
        assert (t.x_origin, t.x_increment, t.sample_rate, t.get_time_axis()) == (None, None, None, None)
    else:
        assert t.x_origin == pytest.approx(axis[0], rel=1e-12)
        assert t.x_increment == pytest.approx(axis[1], rel=1e-12)
        assert t.sample_rate == 1.0 / t.x_increment
        times = t.get_time_axis()
        assert_engine_array(times, np.float64)
        np.testing.assert_array_equal(times, np.arange(len(data), dtype=np.float64) * t.x_increment + t.x_origin)


def test_arrays_outlive_their_instance_and_are_independent(write):
    t = Trazel(write(builders.ds1000z))
    first, second = t.get_channel_data(1), t.get_channel_data(1)
    times = t.get_time_axis()
    slots = t.get_all_channels()
    del t
    gc.collect()
    first[:] = 0.0  # writes reach only this array
    np.testing.assert_array_equal(second, np.arange(100, 120) - 127)
    np.testing.assert_array_equal(slots[0], second)
    assert times[1] - times[0] == pytest.approx(1e-9)


def test_holder_type_is_not_instantiable(write):
    array = Trazel(write(builders.ds1000z)).get_channel_data(1)
    with pytest.raises(TypeError):
        type(array.base)()


# ---- windows ----

@pytest.fixture
def thousand(write):
    """DS1000Z, one channel of 1000 samples, 1 GSa/s."""
    return Trazel(write(builders.ds1000z, {1: np.arange(1000) % 256}))


@pytest.mark.parametrize("start, length, first, count", [
    (None, None, 0, 1000),
    (990, 50, 990, 10),
    (10, 5, 10, 5),
    (2000, None, 1000, 0),
    (None, 0, 0, 0),
    (2 ** 64 - 1, 2 ** 64 - 1, 1000, 0),
])
def test_windows_of_data_and_time_axis(thousand, start, length, first, count):
    data = thousand.get_channel_data(1, start, length)
    times = thousand.get_time_axis(start, length)
    assert_engine_array(data, np.float32)
    assert_engine_array(times, np.float64)
    assert len(data) == len(times) == count
    np.testing.assert_array_equal(data, (np.arange(first, first + count) % 256) - 127)
    x0, dx = thousand.x_origin, thousand.x_increment
    np.testing.assert_array_equal(times, np.arange(first, first + count, dtype=np.float64) * dx + x0)
    (slot, *_) = thousand.get_all_channels(start, length)
    np.testing.assert_array_equal(slot, data)


def test_time_axis_five_values(thousand):
    x0, dx = thousand.x_origin, thousand.x_increment
    assert thousand.get_time_axis(start=10, length=5).tolist() == [x0 + i * dx for i in range(10, 15)]


# ---- properties with and without a time axis ----

@pytest.mark.parametrize("builder, fields, x_origin, x_increment, sample_rate", [
    ("ds1000e", {}, None, None, None),
    ("tektronix_wfm", {}, None, None, None),
    ("ds1000z", {"sample_rate_ghz": math.nan}, math.nan, math.nan, 0.0),
    ("ds1000z", {"sample_rate_ghz": math.inf}, 0.0, 0.0, 0.0),
    ("ds1000z", {"sample_rate_ghz": 0.0}, None, None, None),
    ("ds1000z", {"sample_rate_ghz": 2.0}, -5e-9, 5e-10, 2e9),
])
def test_timing_properties(write, builder, fields, x_origin, x_increment, sample_rate):
    t = Trazel(write(getattr(builders, builder), **fields))
    for actual, expected in [(t.x_origin, x_origin), (t.x_increment, x_increment), (t.sample_rate, sample_rate)]:
        if expected is None:
            assert actual is None
        elif math.isnan(expected):
            assert math.isnan(actual)
        else:
            assert type(actual) is float and actual == pytest.approx(expected, rel=1e-12)
    if x_origin is None:
        assert t.get_time_axis(3, 4) is None
        with pytest.raises(OverflowError):  # arguments still convert first
            t.get_time_axis(-1)


def test_time_axis_longer_than_a_short_buffer(write):
    t = Trazel(write(builders.keysight, [dict(samples=[1.0, 2.0, 3.0], n_points=10)]))
    assert len(t.get_channel_data(1)) == 3
    assert len(t.get_time_axis()) == 10


def test_time_axis_without_enabled_channels_is_none(write):
    t = Trazel(write(builders.ds2000, enabled=[]))
    assert t.enabled_channels == [] and t.x_increment == pytest.approx(1e-6)
    assert t.get_time_axis() is None


def test_time_axis_count_failure_is_value_error(write):
    t = Trazel(write(builders.rohde_schwarz, sources=["CH0"]))
    assert t.enabled_channels == [0]
    with pytest.raises(ValueError) as raised:
        t.get_time_axis()
    assert raised.value.args == ("Channel index must be >= 1",)


# ---- channel metadata ----

KEYS = ["channel", "vertical_scale", "vertical_offset", "inverted", "coupling", "probe_ratio"]


def test_metadata_keys_in_order(any_capture):
    name, path = any_capture
    t = Trazel(path)
    meta = t.channel_metadata(1)
    if name == "keysight":
        assert meta is None
        return
    assert list(meta) == KEYS
    assert type(meta["channel"]) is int and type(meta["inverted"]) is bool
    assert type(meta["vertical_scale"]) is float and type(meta["vertical_offset"]) is float
    assert meta["coupling"] in (None, "DC", "AC", "GND")
    assert meta["probe_ratio"] is None or type(meta["probe_ratio"]) is float
    assert t.channel_metadata(1) is not meta  # a new dictionary at every call
    assert t.channel_metadata(0) is None and t.channel_metadata(5) is None


@pytest.mark.parametrize("coupling, probe_ratio, expected_coupling, expected_ratio", [
    (1, 9, "AC", 10.0),
    (2, 0, "GND", float(np.float32(0.01))),
    (3, 16, None, None),
])
def test_metadata_values(write, coupling, probe_ratio, expected_coupling, expected_ratio):
    channel = builders.ds1000z_channel(coupling=coupling, probe_ratio=probe_ratio, scale=0.5, shift=0.25, inverted=1)
    t = Trazel(write(builders.ds1000z, channels=[channel] * 4))
    assert t.channel_metadata(1) == {"channel": 1, "vertical_scale": 0.5, "vertical_offset": 0.25, "inverted": True,
                                     "coupling": expected_coupling, "probe_ratio": expected_ratio}
    assert t.channel_metadata(2) is None  # flags enable channel 1 only


# ---- all channels ----

def test_all_channels_keep_slot_order(write):
    t = Trazel(write(builders.ds1000z, {1: bytes([130] * 8), 3: bytes([140] * 8)}))
    one, two, three, four = t.get_all_channels()
    assert two is None and four is None
    np.testing.assert_array_equal(one, [3.0] * 8)
    np.testing.assert_array_equal(three, [13.0] * 8)


def test_all_channels_of_a_capture_without_waveforms(write):
    t = Trazel(write(builders.keysight, []))
    assert t.get_all_channels() == [] and t.enabled_channels == []
    assert t.x_origin is None and t.get_time_axis() is None
    with pytest.raises(ValueError) as raised:
        t.get_channel_data(1)
    assert str(raised.value) == "Keysight: only 0 waveform(s) in file"
