// trazel._core: the Python face of the reader engine, written by hand against
// CPython's limited API (stable ABI, 3.10+) so that argument binding and its
// messages are exactly ours, and reaching NumPy through its capsule at the first array.
//
// The module as Python sees it:
//
//   __all__ = ["Trazel", "__version__"]
//   __version__ = "0.4.1"
//
//   class InternalFault(BaseException):       # made at first use, not exported
//       """A broken invariant inside trazel; never caused by a capture file."""
//
//   @final                                     # no subclasses, no __dict__, no weakrefs
//   class Trazel:                              # __module__ == "builtins"
//       def __new__(cls, path: str) -> "Trazel":
//           ...                                # OSError("Failed to open WFM file: " + text)
//       # An instance made any other way (object.__new__) raises ValueError on every use.
//       model: str                             # read-only properties, never raise
//       firmware: str
//       enabled_channels: list[int]
//       x_origin: float | None                 # None: the capture has no time axis
//       x_increment: float | None
//       sample_rate: float | None              # 1 / x_increment, 0.0 unless x_increment > 0
//
//       def channel_metadata(self, channel) -> dict | None:
//           # {"channel", "vertical_scale", "vertical_offset", "inverted", "coupling", "probe_ratio"}
//       def get_time_axis(self, start=None, length=None) -> "ndarray[float64] | None":
//           ...                                # ValueError(text) when the count cannot be given
//       def get_channel_data(self, channel, start=None, length=None) -> "ndarray[float32]":
//           ...                                # ValueError(text); the lock is released while reading
//       def get_all_channels(self, start=None, length=None) -> "list[ndarray[float32] | None]":
//           ...
//
//   channel, start and length are unsigned 64-bit, from int or __index__; None means omitted.
//   A negative or too large value raises the interpreter's OverflowError unchanged; a value
//   of the wrong type raises TypeError("argument '<name>': <reason>").
//   Arrays do not own their data: their base is a holder that frees the engine's buffer.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "error.hpp"
#include "mmap.hpp"
#include "parser.hpp"

#ifndef TRAZEL_VERSION
#error "the build defines TRAZEL_VERSION"
#endif

namespace {

using trazel::Buffer;
using trazel::ChannelData;
using trazel::WfmFile;
using Optional64 = std::optional<std::uint64_t>;

// ============================================================ texts and faults

// An owned reference; every Ref lives and dies with the interpreter lock held.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    PyObject* old = std::exchange(p_, std::exchange(other.p_, nullptr));
    Py_XDECREF(old);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Engine texts are UTF-8 with explicit lengths; they may hold U+0000 and are
// never used as a format.
PyObject* text_object(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

void raise_text(PyObject* type, std::string_view text) {
  Ref message(text_object(text));
  if (message) PyErr_SetObject(type, message.get());
}

// A str naming the object's type, for messages. A metaclass may make __name__
// anything, or raise: the type's repr stands in, and a fixed text after that.
PyObject* type_name_of(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  PyObject* name = PyObject_GetAttrString(type, "__name__");
  if (name && PyUnicode_Check(name)) return name;
  Py_XDECREF(name);
  PyErr_Clear();
  if (PyObject* repr = PyObject_Repr(type)) return repr;
  PyErr_Clear();
  return PyUnicode_FromString("?");
}

// "TypeName: message" of the pending exception, which is cleared.
std::string take_pending_error_text() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return "unknown failure";
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t(type), v(value), tb(traceback);
  std::string out;
  Ref name(PyObject_GetAttrString(t.get(), "__name__"));
  Py_ssize_t size = 0;
  if (const char* s = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr) {
    out.assign(s, static_cast<std::size_t>(size));
  }
  PyErr_Clear();  // an unreadable name; nothing may be pending when str() runs
  Ref text(v ? PyObject_Str(v.get()) : nullptr);
  if (const char* s = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr) {
    if (size > 0) out.append(out.empty() ? "" : ": ").append(s, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  return out;
}

PyObject* g_fault_type = nullptr;

// Derived directly from BaseException so that `except Exception` does not
// swallow a broken invariant.
PyObject* fault_type() {
  if (!g_fault_type) {
    g_fault_type = PyErr_NewExceptionWithDoc(
        "trazel._core.InternalFault", "A broken invariant inside trazel; never caused by a capture file.",
        PyExc_BaseException, nullptr);
  }
  return g_fault_type;
}

void raise_fault(std::string_view text) {
  if (PyObject* type = fault_type()) raise_text(type, text);
}

// Every entry point runs its body through this: no C++ exception may reach
// CPython. Scope guards inside the body have already returned the shared
// access by the time a handler runs. The one unwind let through is a thread
// ending inside CPython (pthread_exit of a daemon thread while the interpreter
// finalises): swallowing it aborts the process, so nothing here is noexcept.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& fault) {
    raise_fault(fault.what());
  } catch (...) {
    raise_fault("internal fault without a description");
  }
  return nullptr;
}

// Deallocation cannot raise: report to the unraisable hook, naming the type
// (the dying instance is no fit object to show), and keep any exception in flight.
void report_unraisable(PyObject* type, std::string_view text) {
  PyObject *saved_type = nullptr, *saved_value = nullptr, *saved_traceback = nullptr;
  PyErr_Fetch(&saved_type, &saved_value, &saved_traceback);
  raise_fault(text);
  if (PyErr_Occurred()) PyErr_WriteUnraisable(type);
  PyErr_Restore(saved_type, saved_value, saved_traceback);
}

// ====================================================================== module
// (its entry point, PyInit__core, closes the file)

PyObject* trazel_type();

bool g_initialised = false;

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// Appends `name` to the module's __all__ (made when missing) and sets it.
bool add_name(PyObject* module, const char* name, PyObject* value) {
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  } else if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return false;
  }
  Ref key(PyUnicode_FromString(name));
  if (!key || PyList_Append(all.get(), key.get()) < 0) return false;
  return PyObject_SetAttrString(module, name, value) == 0;
}

PyObject* init_module() {
  // The engine's process-wide state (type object, pool, NumPy table) belongs
  // to one interpreter; a second initialisation would share it across two.
  if (g_initialised) {
    PyErr_SetString(PyExc_ImportError, "trazel._core may only be initialised once per interpreter process");
    return nullptr;
  }
  Ref module(PyModule_Create(&g_module));
  if (!module) return nullptr;
  PyObject* type = trazel_type();
  if (!type || !add_name(module.get(), "Trazel", type)) return nullptr;
  Ref version(PyUnicode_FromString(TRAZEL_VERSION));
  if (!version || !add_name(module.get(), "__version__", version.get())) return nullptr;
  g_initialised = true;
  return module.release();
}

// ======================================================================== type

PyObject* g_trazel_type = nullptr;

// Placing a capture in a new instance and dropping it with the instance
// cannot fail, so neither needs a way back.
static_assert(std::is_nothrow_move_constructible_v<WfmFile> && std::is_nothrow_destructible_v<WfmFile>);

struct TrazelObject {
  PyObject_HEAD
  // False in an instance made without the constructor (object.__new__ on a
  // replaced __new__): the allocation is zero-filled and nothing below exists.
  bool opened;
  WfmFile file;
  // Shared uses in flight; the all-ones value would mean exclusive access, which
  // nothing takes. It records that the capture is in use while the lock is released.
  std::atomic<std::size_t> shared;
};

// One call's hold on an instance: a strong reference and shared access, both
// given back on every way out, with the interpreter lock held; except when this
// thread ends while the lock is released (see without_lock), which leaves the
// reference behind rather than touch Python without the lock.
class CallScope {
 public:
  explicit CallScope(TrazelObject* self) : self_(self) {
    std::size_t current = self_->shared.load(std::memory_order_relaxed);
    do {
      if (current == SIZE_MAX) throw trazel::InternalFault("Trazel instance is held exclusively");
    } while (!self_->shared.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed));
    Py_INCREF(reinterpret_cast<PyObject*>(self_));
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope() {
    self_->shared.fetch_sub(1, std::memory_order_release);
    if (!lock_released_) Py_DECREF(reinterpret_cast<PyObject*>(self_));
  }
  const WfmFile& file() const { return self_->file; }

  // Runs `engine_call` with the interpreter lock released. A fault is carried
  // past taking the lock back, so no C++ exception unwinds while it is not held.
  // Taking it back can end this thread: a daemon thread while the interpreter
  // finalises (CPython 3.10 to 3.13) leaves through pthread_exit, whose unwind
  // abandons the result and passes every frame up to CPython's without the lock.
  template <class EngineCall>
  auto without_lock(EngineCall&& engine_call) -> decltype(engine_call()) {
    std::optional<decltype(engine_call())> result;
    std::exception_ptr fault;
    lock_released_ = true;
    PyThreadState* state = PyEval_SaveThread();
    try {
      result.emplace(engine_call());
    } catch (...) {
      fault = std::current_exception();
    }
    PyEval_RestoreThread(state);
    lock_released_ = false;
    if (fault) std::rethrow_exception(fault);
    return std::move(*result);
  }

 private:
  TrazelObject* self_;
  bool lock_released_ = false;
};

// Attribute access checks the receiver first; a direct call of the descriptor's
// function with something else still gets a plain TypeError.
TrazelObject* receiver(PyObject* self) {
  if (g_trazel_type && PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(g_trazel_type))) {
    auto* object = reinterpret_cast<TrazelObject*>(self);
    if (object->opened) return object;
    PyErr_SetString(PyExc_ValueError, "this Trazel object holds no capture: it was not made by Trazel(path)");
    return nullptr;
  }
  Ref name(type_name_of(self));
  if (name) PyErr_Format(PyExc_TypeError, "a 'Trazel' object is required, not '%U'", name.get());
  return nullptr;
}

void trazel_dealloc(PyObject* self) {
  auto* object = reinterpret_cast<TrazelObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  if (!object->opened) {
    reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
    Py_DECREF(reinterpret_cast<PyObject*>(type));
    return;
  }
  if (object->shared.load(std::memory_order_acquire) != 0) {
    // Cannot happen while calls hold a reference; freeing would pull the capture
    // from under them, so the object is left as it is.
    report_unraisable(reinterpret_cast<PyObject*>(type), "Trazel instance deallocated while in use");
    return;
  }
  std::destroy_at(&object->file);
  std::destroy_at(&object->shared);
  auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  release(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));  // a heap type's instances own a reference to it
}

// The type's slots, defined with the methods.
PyObject* trazel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* get_model(PyObject* self, void*);
PyObject* get_firmware(PyObject* self, void*);
PyObject* get_enabled_channels(PyObject* self, void*);
PyObject* get_x_origin(PyObject* self, void*);
PyObject* get_x_increment(PyObject* self, void*);
PyObject* get_sample_rate(PyObject* self, void*);
PyObject* channel_metadata(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* get_time_axis(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* get_channel_data(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* get_all_channels(PyObject* self, PyObject* args, PyObject* kwargs);

template <class F>
PyCFunction as_cfunction(F function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyObject* trazel_type() {
  if (g_trazel_type) return g_trazel_type;
  static PyGetSetDef getset[] = {
      {"model", get_model, nullptr, "", nullptr},
      {"firmware", get_firmware, nullptr, "", nullptr},
      {"enabled_channels", get_enabled_channels, nullptr, "", nullptr},
      {"x_origin", get_x_origin, nullptr, "", nullptr},
      {"x_increment", get_x_increment, nullptr, "", nullptr},
      {"sample_rate", get_sample_rate, nullptr, "", nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyMethodDef methods[] = {
      {"channel_metadata", as_cfunction(channel_metadata), METH_VARARGS | METH_KEYWORDS,
       "channel_metadata($self, channel)\n--\n\n"},
      {"get_time_axis", as_cfunction(get_time_axis), METH_VARARGS | METH_KEYWORDS,
       "get_time_axis($self, start=None, length=None)\n--\n\n"},
      {"get_channel_data", as_cfunction(get_channel_data), METH_VARARGS | METH_KEYWORDS,
       "get_channel_data($self, channel, start=None, length=None)\n--\n\n"},
      {"get_all_channels", as_cfunction(get_all_channels), METH_VARARGS | METH_KEYWORDS,
       "get_all_channels($self, start=None, length=None)\n--\n\n"},
      {nullptr, nullptr, 0, nullptr},
  };
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(trazel_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(trazel_dealloc)},
      {Py_tp_doc, const_cast<char*>("Trazel(path)\n--\n\n")},
      {Py_tp_getset, getset},
      {Py_tp_methods, methods},
      {0, nullptr},
  };
  static PyType_Spec spec = {"builtins.Trazel", static_cast<int>(sizeof(TrazelObject)), 0, Py_TPFLAGS_DEFAULT, slots};
  g_trazel_type = PyType_FromSpec(&spec);
  return g_trazel_type;
}

// ================================================================= conversions

// Binds positional and keyword arguments to the parameters of `full_name`, with
// the interpreter's own messages. `out` receives borrowed references or null.
struct Signature {
  const char* full_name;  // "Trazel.get_channel_data()"
  const char* const* names;
  Py_ssize_t count;
  Py_ssize_t required;
};

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
  if (given < 0) return false;
  if (given > sig.count) {
    const char* verb = given == 1 ? "was" : "were";
    if (sig.required == sig.count) {
      PyErr_Format(PyExc_TypeError, "%s takes %zd positional arguments but %zd %s given", sig.full_name, sig.count,
                   given, verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes from %zd to %zd positional arguments but %zd %s given", sig.full_name,
                   sig.required, sig.count, given, verb);
    }
    return false;
  }
  for (Py_ssize_t i = 0; i < sig.count; ++i) out[i] = i < given ? PyTuple_GetItem(args, i) : nullptr;
  if (kwargs) {
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      Py_ssize_t index = -1;
      for (Py_ssize_t j = 0; j < sig.count && index < 0; ++j) {
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, sig.names[j]) == 0) index = j;
      }
      if (index < 0) {
        if (PyUnicode_Check(key)) {
          PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", sig.full_name, key);
        } else {
          PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", sig.full_name, key);
        }
        return false;
      }
      if (out[index]) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", sig.full_name, sig.names[index]);
        return false;
      }
      out[index] = value;
    }
  }
  // Only one parameter is ever required, so at most one can be missing.
  for (Py_ssize_t j = 0; j < sig.required; ++j) {
    if (!out[j]) {
      PyErr_Format(PyExc_TypeError, "%s missing 1 required positional argument: '%s'", sig.full_name, sig.names[j]);
      return false;
    }
  }
  return true;
}

// A conversion's own TypeError (exactly that type, no subclass) becomes
// TypeError("argument '<name>': <its text>") whose cause is the old one's cause.
void name_argument(const char* name) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t(type), v(value), tb(traceback);
  Ref text(PyObject_Str(v.get()));
  if (!text) return;
  Ref message(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  Ref replacement(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  if (!replacement) return;
  // Setting a cause, even none, would also hide the context that raising sets.
  if (PyObject* cause = PyException_GetCause(v.get())) PyException_SetCause(replacement.get(), cause);
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

bool to_u64(PyObject* object, const char* name, std::uint64_t& out) {
  Ref index;
  PyObject* number = object;
  if (!PyLong_Check(object)) {
    index = Ref(PyNumber_Index(object));
    if (!index) {
      name_argument(name);
      return false;
    }
    number = index.get();
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(number);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    name_argument(name);
    return false;
  }
  out = value;
  return true;
}

bool to_optional_u64(PyObject* object, const char* name, Optional64& out) {
  out.reset();
  if (!object || object == Py_None) return true;
  std::uint64_t value = 0;
  if (!to_u64(object, name, value)) return false;
  out = value;
  return true;
}

// The UTF-8 view stays valid while `object` lives (the caller's argument tuple).
bool to_path(PyObject* object, std::string_view& out) {
  if (!PyUnicode_Check(object)) {
    Ref name(type_name_of(object));
    if (name) PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to 'str'", name.get());
    name_argument("path");
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);  // a lone surrogate: UnicodeEncodeError
  if (!text) return false;
  out = std::string_view(text, static_cast<std::size_t>(size));
  return true;
}

PyObject* optional_float(std::optional<double> value) {
  if (value) return PyFloat_FromDouble(*value);
  Py_RETURN_NONE;
}

// ===================================================================== methods

const char* const kPathNames[] = {"path"};
const char* const kChannelNames[] = {"channel"};
const char* const kWindowNames[] = {"start", "length"};
const char* const kChannelWindowNames[] = {"channel", "start", "length"};

const Signature kNewSignature{"Trazel.__new__()", kPathNames, 1, 1};
const Signature kMetadataSignature{"Trazel.channel_metadata()", kChannelNames, 1, 1};
const Signature kTimeAxisSignature{"Trazel.get_time_axis()", kWindowNames, 2, 0};
const Signature kChannelDataSignature{"Trazel.get_channel_data()", kChannelWindowNames, 3, 1};
const Signature kAllChannelsSignature{"Trazel.get_all_channels()", kWindowNames, 2, 0};

// Arrays are made at the end of the file; float32 samples, float64 times.
template <class T>
PyObject* to_array(Buffer<T> buffer, int type_number);
constexpr int kNpyFloat = 11;
constexpr int kNpyDouble = 12;

PyObject* trazel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* argv[1];
    if (!bind(kNewSignature, args, kwargs, argv)) return nullptr;
    std::string_view path;
    if (!to_path(argv[0], path)) return nullptr;
    trazel::Result<WfmFile> opened = WfmFile::open(path);
    if (!opened.ok()) {
      raise_text(PyExc_OSError, "Failed to open WFM file: " + opened.error().text());
      return nullptr;
    }
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    if (!alloc) alloc = PyType_GenericAlloc;
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;  // `opened` releases the capture
    auto* object = reinterpret_cast<TrazelObject*>(self);
    new (&object->file) WfmFile(std::move(opened).value());
    new (&object->shared) std::atomic<std::size_t>(0);
    object->opened = true;
    return self;
  });
}

// -------------------------------------------------------------- properties

template <class Body>
PyObject* property(PyObject* self, Body&& body) {
  return guarded([&]() -> PyObject* {
    TrazelObject* object = receiver(self);
    if (!object) return nullptr;
    CallScope scope(object);
    return body(scope.file());
  });
}

PyObject* get_model(PyObject* self, void*) {
  return property(self, [](const WfmFile& file) { return text_object(file.model); });
}

PyObject* get_firmware(PyObject* self, void*) {
  return property(self, [](const WfmFile& file) { return text_object(file.firmware); });
}

PyObject* get_enabled_channels(PyObject* self, void*) {
  return property(self, [](const WfmFile& file) -> PyObject* {
    const std::vector<std::uint64_t> channels = file.enabled_channels();
    Ref list(PyList_New(static_cast<Py_ssize_t>(channels.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      PyObject* number = PyLong_FromUnsignedLongLong(channels[i]);
      if (!number || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), number) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* get_x_origin(PyObject* self, void*) {
  return property(self, [](const WfmFile& file) {
    const auto axis = file.time_axis();
    return optional_float(axis ? std::optional<double>(axis->x_origin) : std::nullopt);
  });
}

PyObject* get_x_increment(PyObject* self, void*) {
  return property(self, [](const WfmFile& file) {
    const auto axis = file.time_axis();
    return optional_float(axis ? std::optional<double>(axis->x_increment) : std::nullopt);
  });
}

PyObject* get_sample_rate(PyObject* self, void*) {
  return property(self, [](const WfmFile& file) {
    const auto axis = file.time_axis();
    if (!axis) return optional_float(std::nullopt);
    return optional_float(axis->x_increment > 0.0 ? 1.0 / axis->x_increment : 0.0);
  });
}

// ----------------------------------------------------------------- methods

PyObject* channel_metadata(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    TrazelObject* object = receiver(self);
    if (!object) return nullptr;
    PyObject* argv[1];
    if (!bind(kMetadataSignature, args, kwargs, argv)) return nullptr;
    CallScope scope(object);
    std::uint64_t channel = 0;
    if (!to_u64(argv[0], "channel", channel)) return nullptr;

    const std::optional<trazel::ChannelMetadata> meta = scope.file().channel_metadata(channel);
    if (!meta) Py_RETURN_NONE;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    auto put = [&](const char* key, PyObject* owned) {
      Ref value(owned);
      return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
    };
    auto none = [] {
      Py_INCREF(Py_None);
      return Py_None;
    };
    if (!put("channel", PyLong_FromUnsignedLongLong(meta->channel)) ||
        !put("vertical_scale", PyFloat_FromDouble(static_cast<double>(meta->vertical_scale))) ||
        !put("vertical_offset", PyFloat_FromDouble(static_cast<double>(meta->vertical_offset))) ||
        !put("inverted", PyBool_FromLong(meta->inverted ? 1 : 0)) ||
        !put("coupling", meta->coupling ? text_object(*meta->coupling) : none()) ||
        !put("probe_ratio", meta->probe_ratio ? PyFloat_FromDouble(static_cast<double>(*meta->probe_ratio)) : none())) {
      return nullptr;
    }
    return dict.release();
  });
}

// Time of sample first + i: the index to double, then a multiply and a
// separate add (two roundings, never fused). Below 2^53 an index is the sum
// of a chunk's base and a 32-bit offset, both exact, so the loop vectorises.
void fill_times(double* out, std::uint64_t first, std::uint64_t count, double increment, double origin) {
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 30;
  if (first <= kExact && count <= kExact - first) {
    for (std::uint64_t c = 0; c < count; c += kChunk) {
      const auto m = static_cast<std::int32_t>(std::min(kChunk, count - c));
      const double base = static_cast<double>(first + c);
      double* chunk = out + c;
      for (std::int32_t j = 0; j < m; ++j) chunk[j] = (base + static_cast<double>(j)) * increment + origin;
    }
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<double>(first + i) * increment + origin;
}

PyObject* get_time_axis(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    TrazelObject* object = receiver(self);
    if (!object) return nullptr;
    PyObject* argv[2];
    if (!bind(kTimeAxisSignature, args, kwargs, argv)) return nullptr;
    CallScope scope(object);
    Optional64 start, length;
    if (!to_optional_u64(argv[0], "start", start) || !to_optional_u64(argv[1], "length", length)) return nullptr;

    const WfmFile& file = scope.file();
    const std::optional<trazel::TimeAxis> axis = file.time_axis();
    if (!axis) Py_RETURN_NONE;
    const std::vector<std::uint64_t> enabled = file.enabled_channels();
    if (enabled.empty()) Py_RETURN_NONE;
    const trazel::Result<std::uint64_t> count = file.channel_sample_count(enabled.front());
    if (!count.ok()) {
      raise_text(PyExc_ValueError, count.error().text());
      return nullptr;
    }
    const trazel::SampleWindow window = trazel::sample_window(*count, start, length);
    auto times = Buffer<double>::uninitialized(window.count);
    fill_times(times.data(), window.first, window.count, axis->x_increment, axis->x_origin);
    return to_array(std::move(times), kNpyDouble);
  });
}

PyObject* get_channel_data(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    TrazelObject* object = receiver(self);
    if (!object) return nullptr;
    PyObject* argv[3];
    if (!bind(kChannelDataSignature, args, kwargs, argv)) return nullptr;
    CallScope scope(object);
    std::uint64_t channel = 0;
    Optional64 start, length;
    if (!to_u64(argv[0], "channel", channel) || !to_optional_u64(argv[1], "start", start) ||
        !to_optional_u64(argv[2], "length", length)) {
      return nullptr;
    }

    trazel::Result<ChannelData> read =
        scope.without_lock([&] { return scope.file().extract_channel(channel, start, length); });
    if (!read.ok()) {
      raise_text(PyExc_ValueError, read.error().text());
      return nullptr;
    }
    return to_array(std::move(read).value(), kNpyFloat);
  });
}

PyObject* get_all_channels(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    TrazelObject* object = receiver(self);
    if (!object) return nullptr;
    PyObject* argv[2];
    if (!bind(kAllChannelsSignature, args, kwargs, argv)) return nullptr;
    CallScope scope(object);
    Optional64 start, length;
    if (!to_optional_u64(argv[0], "start", start) || !to_optional_u64(argv[1], "length", length)) return nullptr;

    std::vector<std::optional<ChannelData>> slots =
        scope.without_lock([&] { return trazel::Parser::get_all_channels(scope.file(), start, length); });
    // Slots not yet handed to NumPy are freed with `slots` if a conversion fails.
    Ref list(PyList_New(static_cast<Py_ssize_t>(slots.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      PyObject* item = nullptr;
      if (slots[i]) {
        item = to_array(std::move(*slots[i]), kNpyFloat);
        slots[i].reset();
        if (!item) return nullptr;
      } else {
        Py_INCREF(Py_None);
        item = Py_None;
      }
      if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
    }
    return list.release();
  });
}

// ====================================================================== arrays

// NumPy's C API table, found through its capsule at the first array and kept.
// Slots and type numbers (kNpyFloat, kNpyDouble above) are the same in NumPy 1.x and 2.x.
constexpr int kArrayTypeSlot = 2;
constexpr int kDescrFromTypeSlot = 45;
constexpr int kNewFromDescrSlot = 94;
constexpr int kSetBaseObjectSlot = 282;
constexpr int kNpyArrayWriteable = 0x0400;

using DescrFromType = PyObject* (*)(int);
using NewFromDescr = PyObject* (*)(PyTypeObject*, PyObject*, int, std::intptr_t*, std::intptr_t*, void*, int,
                                   PyObject*);
using SetBaseObject = int (*)(PyObject*, PyObject*);

void** g_numpy_api = nullptr;
PyObject* g_numpy_capsule = nullptr;

void** numpy_api() {
  if (g_numpy_api) return g_numpy_api;
  auto fail = [] {
    raise_fault("Failed to access NumPy array API capsule: " + take_pending_error_text());
    return nullptr;
  };
  Ref numpy(PyImport_ImportModule("numpy"));
  if (!numpy) return fail();
  Ref version(PyObject_GetAttrString(numpy.get(), "__version__"));
  if (!version) return fail();
  Ref lib(PyImport_ImportModule("numpy.lib"));
  if (!lib) return fail();
  Ref version_class(PyObject_GetAttrString(lib.get(), "NumpyVersion"));
  if (!version_class) return fail();
  Ref parsed(PyObject_CallFunctionObjArgs(version_class.get(), version.get(), nullptr));
  if (!parsed) return fail();
  Ref major_object(PyObject_GetAttrString(parsed.get(), "major"));
  if (!major_object) return fail();
  const long major = PyLong_AsLong(major_object.get());
  if (major == -1 && PyErr_Occurred()) return fail();
  Ref multiarray(PyImport_ImportModule(major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray"));
  if (!multiarray) return fail();
  Ref capsule(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
  if (!capsule) return fail();
  if (!PyCapsule_CheckExact(capsule.get())) {
    PyErr_SetString(PyExc_TypeError, "_ARRAY_API is not a capsule");
    return fail();
  }
  void* table = PyCapsule_GetPointer(capsule.get(), PyCapsule_GetName(capsule.get()));
  if (!table) return fail();
  g_numpy_capsule = capsule.release();
  g_numpy_api = static_cast<void**>(table);
  return g_numpy_api;
}

// The base object of every array: owns the engine's buffer and frees it when
// NumPy lets go of the array.
struct ArrayHolder {
  PyObject_HEAD
  trazel::memory::Allocation buffer;  // from Buffer::release
};

void holder_dealloc(PyObject* self) {
  reinterpret_cast<ArrayHolder*>(self)->buffer.free();
  PyTypeObject* type = Py_TYPE(self);
  auto release = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  release(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

PyObject* g_holder_type = nullptr;

PyObject* holder_type() {
  if (!g_holder_type) {
    static PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(holder_dealloc)},
        {Py_tp_doc, const_cast<char*>("Owner of the samples behind a trazel array.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"trazel._core.SampleBuffer", static_cast<int>(sizeof(ArrayHolder)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    g_holder_type = PyType_FromSpec(&spec);
  }
  return g_holder_type;
}

// A failed holder or array is an internal fault, except that running out of
// memory stays MemoryError.
PyObject* array_failure(const char* what) {
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
  raise_fault(std::string(what) + ": " + take_pending_error_text());
  return nullptr;
}


// Hands the buffer to a new one-dimensional array without copying it.
template <class T>
PyObject* to_array(Buffer<T> buffer, int type_number) {
  void** api = numpy_api();
  if (!api) return nullptr;
  PyObject* type = holder_type();
  if (!type) return array_failure("Failed to create the array holder type");
  auto* holder_alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  Ref holder(holder_alloc(reinterpret_cast<PyTypeObject*>(type), 0));
  if (!holder) return array_failure("Failed to create an array holder");
  const std::size_t length = buffer.size();
  auto* owner = reinterpret_cast<ArrayHolder*>(holder.get());
  owner->buffer = buffer.release();  // never null, also when empty

  auto descr_from_type = reinterpret_cast<DescrFromType>(api[kDescrFromTypeSlot]);
  auto new_from_descr = reinterpret_cast<NewFromDescr>(api[kNewFromDescrSlot]);
  auto set_base_object = reinterpret_cast<SetBaseObject>(api[kSetBaseObjectSlot]);
  auto* array_type = static_cast<PyTypeObject*>(api[kArrayTypeSlot]);

  PyObject* descr = descr_from_type(type_number);
  if (!descr) return array_failure("Failed to create a NumPy descriptor");
  std::intptr_t dims[1] = {static_cast<std::intptr_t>(length)};
  std::intptr_t strides[1] = {static_cast<std::intptr_t>(sizeof(T))};
  Ref array(new_from_descr(array_type, descr, 1, dims, strides, owner->buffer.data, kNpyArrayWriteable, nullptr));
  if (!array) return array_failure("Failed to create a NumPy array");
  if (set_base_object(array.get(), holder.release()) < 0) return array_failure("Failed to set a NumPy array's base");
  return array.release();
}

}  // namespace

PyMODINIT_FUNC PyInit__core() {
  return guarded(init_module);
}
