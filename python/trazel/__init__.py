"""Fast, zero-copy reading of digital oscilloscope captures into NumPy arrays."""

from ._core import Trazel, __version__

__all__ = ["Trazel", "__version__"]
