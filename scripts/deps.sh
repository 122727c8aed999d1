#!/bin/bash
# deps.sh [build|test] - installs the Debian packages the project needs that
# are missing (with apt-get when running as root).  "build" is what building
# everything a user runs needs: the compiler and CMake, Tcl/Tk for the
# viewer, Cairo for the picture renderer, FFmpeg's headers for the movies,
# pybind11, NumPy and Python's headers for the Python module.  "test" adds
# GoogleTest, Google Benchmark, clang for the fuzz targets, a headless X
# server and Tk's image formats for the viewer's tests, xmllint, Poppler's
# tools and FFmpeg's programs for the pictures' and movies' tests, pytest
# and Dask's distributed scheduler for the Python module's tests, and GNU
# parallel for the batch benchmark.
set -eu
# shellcheck source=usage.sh
. "$(dirname "$0")/usage.sh"
help_if_asked "$@"
want=(cmake ninja-build g++ pkg-config)
want+=(libexpat1-dev zlib1g-dev)  # the readers of VTK XML and NumPy files (headers; opened at run time)
want+=(libhdf5-dev)  # the HDF5 reader (optional: TAMRIN_HDF5)
want+=(tcl-dev tk-dev)  # the viewer
want+=(libcairo2-dev libcairo2)  # the picture renderer (it opens libcairo2 at run time)
# The movies: FFmpeg's headers (the libraries, with libavcodec's libx264,
# are opened at run time).
want+=(libavcodec-dev libavformat-dev libswscale-dev libavutil-dev)
want+=(pybind11-dev python3-dev python3-numpy)  # the Python module
if [ "${1:-build}" = test ]; then
    want+=(libgtest-dev libbenchmark-dev libtk-img xvfb x11-utils clang libclang-rt-dev)
    want+=(xdotool)  # real key presses and pointer moves for the viewer's tests
    want+=(python3-numpy python3-vtk9)  # tolvane's vti and npy outputs read back
    want+=(python3-h5py)  # HDF5 files written for the HDF5 reader's tests
    want+=(libxml2-utils poppler-utils)  # SVG and PDF pictures read back (xmllint, pdfinfo, pdftoppm)
    want+=(parallel)  # the batch benchmark's anchor (bench/run_batch_bench.sh)
    want+=(ffmpeg)  # ffprobe and ffmpeg read the movies back
    # The Python module and its tests.
    want+=(pybind11-dev python3-pybind11 python3-numpy python3-dev python3-pytest
           python3-distributed)
    # Notebook pictures, to_xarray and open_run; "pip install ." in a venv.
    want+=(python3-xarray python3-dask python3-matplotlib python3-venv python3-pip)
    # The man pages checked by man --warnings, the completion by bash's.
    want+=(man-db groff bash-completion)
fi
missing=()
for pkg in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
