"""The build backend of "python3 -m pip install ." (PEP 517), in the tree.

CMake stays the one build of the library and the module: this backend
configures the project in a temporary folder for the interpreter pip runs
(without the tests, benchmarks and the Tcl/Tk parts), builds the target
tamrin_python and packs the package folder it makes (build/python/tamrin)
into a wheel.  The version is the project's (CMakeLists.txt, project(...
VERSION ...)), as CMake read it.  It needs nothing beyond the standard
library, cmake and a C++ compiler, so pip needs no index to run it.

config_settings (pip install --config-settings KEY=VALUE):
  build-dir   a folder to build in, kept (default: a temporary one)
  cmake-args  more arguments for the configure step, split at blanks
"""

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "tamrin"
SUMMARY = "Vector fields on rectangular meshes: VIO and KVX files as NumPy arrays"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def _cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    raise RuntimeError(f"{key} is not in {build}/CMakeCache.txt")


def _build(build, config_settings):
    args = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DTAMRIN_TESTS=OFF", "-DTAMRIN_BENCH=OFF", "-DTAMRIN_WITH_TK=OFF",
            "-DTAMRIN_PYTHON_CHECK_NUMPY=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja"):
        args += ["-G", "Ninja"]
    args += (config_settings or {}).get("cmake-args", "").split()
    subprocess.run(args, check=True, stdout=sys.stderr)
    jobs = str(min(8, os.cpu_count() or 1))
    subprocess.run(["cmake", "--build", build, "--target", "tamrin_python", "--parallel", jobs],
                   check=True, stdout=sys.stderr)
    package = os.path.join(build, "python", NAME)
    if not os.path.isdir(package):
        raise RuntimeError("the Python module was not built: the configure step above says "
                           "what it misses")
    return package, _cache_value(build, "CMAKE_PROJECT_VERSION")


def _tag():
    python = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}-{platform}"


def _metadata(version):
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version}\nSummary: {SUMMARY}\n"
            "Requires-Python: >=3.9\nRequires-Dist: numpy\n"
            "Provides-Extra: run\nRequires-Dist: xarray; extra == \"run\"\n"
            "Requires-Dist: dask; extra == \"run\"\n")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    kept = (config_settings or {}).get("build-dir")
    build = os.path.abspath(kept) if kept else tempfile.mkdtemp(prefix="tamrin-wheel-")
    try:
        package, version = _build(build, config_settings)
        files = []
        for name in sorted(os.listdir(package)):
            if name.endswith((".py", ".pyi")) or (name.startswith("_tamrin") and
                                                 name.endswith(".so")):
                with open(os.path.join(package, name), "rb") as f:
                    files.append((f"{NAME}/{name}", f.read()))
        info = f"{NAME}-{version}.dist-info"
        files.append((f"{info}/METADATA", _metadata(version).encode()))
        files.append((f"{info}/WHEEL", (f"Wheel-Version: 1.0\nGenerator: {NAME} build_backend\n"
                                        f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()))
        record = [_record_line(name, data) for name, data in files] + [f"{info}/RECORD,,"]
        files.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode()))
        wheel = f"{NAME}-{version}-{_tag()}.whl"
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel), "w",
                             zipfile.ZIP_DEFLATED) as zf:
            for name, data in files:
                zf.writestr(name, data)
        return wheel
    finally:
        if not kept:
            shutil.rmtree(build, ignore_errors=True)
