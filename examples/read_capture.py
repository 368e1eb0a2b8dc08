"""Prints what trazel reads from a capture file: the instrument, the enabled
channels, the time axis and the first samples of each channel.

Usage: python examples/read_capture.py examples/ds1104z.wfm
"""

import sys

import numpy as np

import trazel

FIRST = 8


def main(path):
    capture = trazel.Trazel(path)
    print(f"file:             {path}")
    print(f"model:            {capture.model}")
    print(f"firmware:         {capture.firmware}")
    print(f"enabled channels: {capture.enabled_channels}")

    times = capture.get_time_axis(length=FIRST)
    if times is None:
        print("time axis:        none in this capture")
    else:
        print(f"time axis:        x_origin {capture.x_origin:.6g} s, x_increment {capture.x_increment:.6g} s, "
              f"sample rate {capture.sample_rate:.6g} Sa/s")
        print(f"first times (s):  {np.array2string(times, precision=4)}")

    for channel in capture.enabled_channels:
        try:
            volts = capture.get_channel_data(channel)
        except ValueError as e:
            print(f"channel {channel}:        not readable: {e}")
            continue
        meta = capture.channel_metadata(channel) or {}
        settings = ", ".join(f"{key} {value}" for key, value in meta.items() if key != "channel")
        print(f"channel {channel}:        {len(volts)} samples, min {volts.min():.4g} V, max {volts.max():.4g} V"
              + (f" ({settings})" if settings else ""))
        print(f"  first volts:    {np.array2string(volts[:FIRST], precision=4)}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1])
