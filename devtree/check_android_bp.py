#!/usr/bin/python3
"""Checks the Android.bp modules of the tree against the CMake build.

1. bpfmt -d reports nothing for any Android.bp.
2. Every deliverable has its module of the right kind, hardware modules go to
   hw/, digiprog links statically, every pattern file has its prebuilt_etc,
   and no module names one of our host stand-ins.
3. Every deliverable's module lists exactly the sources the CMake build
   compiles into it, whether or not mini-soong can build the module here.
4. mini-soong turns each deliverable whose platform libraries exist on this
   machine into a Makefile that builds here, and the dynamic export set of
   each library it builds equals the CMake build's.

usage: check_android_bp.py SOURCE_DIR CMAKE_LIB_DIR WORK_DIR CMAKE_SOURCES
  CMAKE_SOURCES: one line per deliverable, its module name and then the
  sources CMake compiles into it, relative to its folder.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from mini_soong.model import Module
from mini_soong.parser import soong

# deliverable -> (folder, module type)
DELIVERABLES = {
    "libquillpad": ("quillpad", "cc_library_shared"),
    "libinkscribe": ("inkscribe", "cc_library_shared"),
    "libpanelkit": ("panelkit", "cc_library_shared"),
    "libscreenmode": ("composer_bridge/screenmode", "cc_library_shared"),
    "libcomposerhook": ("composer_bridge/composerhook", "cc_library_shared"),
    "libvoltctl": ("device_controls/voltctl", "cc_library_shared"),
    "libfrontbutton": ("device_controls/frontbutton", "cc_library_shared"),
    "lights.plovo": ("hal/lights", "cc_library_shared"),
    "memtrack.plovo": ("hal/memtrack", "cc_library_shared"),
    "libpixdump": ("pixdump", "cc_library_shared"),
    "digiprog": ("digiprog", "cc_binary"),
}
HW_MODULES = {"lights.plovo", "memtrack.plovo"}
SEAM_DIR = "platform"
# Host stand-ins of platform pieces: on the device the platform's own
# libraries take their place, so no module may name them.
STAND_INS = {"plovo_platform", "libplovo_platform", "plovo_skia", "libplovo_skia",
             "plovo_jnigraphics", "plovo_hardware", "plovo_board", "libplovo_board",
             "plovo_testsupport", "plovo_devio_static"}

# What mini-soong cannot express, and how the check stands in for it:
# - the include folders a platform library exports (Soong adds them from the
#   library's own module); Debian installs them under /usr/include/android.
# - the export_include_dirs of a static library reach its users: mini-soong
#   passes them on for shared libraries only; the check adds them from the
#   static library's module.
# - -Werror: mini-soong drops it from every module's flags; it is put back.
# - -Wl,--no-undefined: Soong links every shared library with it; mini-soong
#   does not, so a missing shared_libs entry would go unnoticed.
# Properties mini-soong ignores and the check leaves to Soong:
# static_executable (the host digiprog links dynamically; the armhf staging
# test checks the device binary is static), compile_multilib,
# relative_install_path, header_libs, required, and prebuilt_etc modules.
PLATFORM_INCLUDES = ["/usr/include/android", "/usr/include/android/nativehelper"]


def multiarch():
    return subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], check=True,
                          capture_output=True, text=True).stdout.strip()


def parse(bp):
    return [m for m in soong.parseString(bp.read_text()) if isinstance(m, Module)]


def as_list(v):
    return list(v) if v else []


def exports(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return {line.split()[0] for line in out.splitlines() if line.strip()}


def static_lib_includes(modules, args, src):
    """The export_include_dirs of our static libraries a module links, which
    Soong hands to the module and mini-soong does not."""
    dirs = []
    for lib in as_list(args.get("static_libs")) + as_list(args.get("whole_static_libs")):
        if lib in modules:
            _, largs, where = modules[lib]
            dirs += [str(src / where / d) for d in as_list(largs.get("export_include_dirs"))]
    return dirs


def read_cmake_sources(path):
    out = {}
    for line in path.read_text().splitlines():
        words = line.split()
        if words:
            out[words[0]] = set(words[1:])
    return out


def main():
    src, cmake_lib, work, cmake_sources = (Path(a).resolve() for a in sys.argv[1:5])
    problems = []

    bps = sorted(p for p in src.rglob("Android.bp")
                 if not any(part.startswith(("build", ".")) for part in p.relative_to(src).parts[:-1]))
    for bp in bps:
        r = subprocess.run(["bpfmt", "-d", str(bp)], capture_output=True, text=True)
        if r.returncode != 0 or r.stdout.strip() or r.stderr.strip():
            problems.append(f"bpfmt -d {bp.relative_to(src)}:\n{r.stdout}{r.stderr}")

    modules = {}
    for bp in bps:
        for m in parse(bp):
            modules[m.arguments.get("name")] = (m.name, m.arguments, bp.parent.relative_to(src))

    for name, (folder, kind) in DELIVERABLES.items():
        if name not in modules:
            problems.append(f"{name}: no module")
            continue
        mkind, args, where = modules[name]
        if mkind != kind or str(where) != folder:
            problems.append(f"{name}: {mkind} in {where}, expected {kind} in {folder}")
        if (args.get("relative_install_path") == "hw") != (name in HW_MODULES):
            problems.append(f"{name}: relative_install_path is {args.get('relative_install_path')!r}")
        if kind == "cc_binary" and args.get("static_executable") is not True:
            problems.append(f"{name}: not a static executable")
    for name, (mkind, args, where) in modules.items():
        named = set(as_list(args.get("shared_libs")) + as_list(args.get("static_libs")) +
                    as_list(args.get("whole_static_libs")))
        if named & STAND_INS:
            problems.append(f"{name}: names host stand-ins {sorted(named & STAND_INS)}")
    # A file left out of a module fails here even where mini-soong cannot
    # build the module.
    compiled = read_cmake_sources(cmake_sources)
    for name in DELIVERABLES:
        if name not in modules:
            continue
        if name not in compiled:
            problems.append(f"{name}: the CMake build does not list its sources")
            continue
        listed = set(as_list(modules[name][1].get("srcs")))
        if listed != compiled[name]:
            problems.append(f"{name}: Android.bp sources differ from the CMake build's\n"
                            f"  only Android.bp: {sorted(listed - compiled[name])}\n"
                            f"  only CMake: {sorted(compiled[name] - listed)}")
    etc = {str(w / a["src"]) for _, (k, a, w) in modules.items()
           if k == "prebuilt_etc" and a.get("sub_dir") == "db"}
    patterns = {str(p.relative_to(src)) for p in (src / "inkscribe/etc/db").iterdir()}
    if etc != patterns:
        problems.append(f"prebuilt_etc under db/ {sorted(etc)} != pattern files {sorted(patterns)}")

    # Which deliverables can be built here: every platform library they link
    # must exist on this machine, and every header library too.
    libdirs = [Path("/usr/lib") / multiarch() / "android", Path("/usr/lib") / multiarch()]
    ours = set(modules)
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    built = 0
    for name, (folder, kind) in DELIVERABLES.items():
        if name not in modules:
            continue
        _, args, _ = modules[name]
        missing = [lib for lib in as_list(args.get("shared_libs"))
                   if lib not in ours and not any((d / f"{lib}.so").exists() for d in libdirs)]
        missing += [f"{h} (header library)" for h in as_list(args.get("header_libs"))]
        missing += [f"{lib} (our module, not built here)" for lib in as_list(args.get("shared_libs"))
                    if lib in ours]
        if missing:
            print(f"SKIP {name}: mini-soong cannot build it here, missing {', '.join(missing)}")
            continue
        # mini-soong reads one flat tree: the seam's folder and the
        # deliverable's folder side by side.
        tree = work / name
        tree.mkdir()
        # Named to sort first: mini-soong takes a static library for a shared
        # one unless its module was read before the module using it.
        (tree / ("_" + SEAM_DIR)).symlink_to(src / SEAM_DIR)
        (tree / Path(folder).name).symlink_to(src / folder)
        r = subprocess.run(["mini-soong", "*/Android.bp", "Makefile"], cwd=tree,
                           capture_output=True, text=True)
        if r.returncode != 0:
            problems.append(f"{name}: mini-soong failed\n{r.stdout}{r.stderr}")
            continue
        includes = PLATFORM_INCLUDES + static_lib_includes(modules, args, src)
        env = dict(os.environ,
                   DEB_CPPFLAGS_APPEND=" ".join(f"-I{d}" for d in includes),
                   DEB_CFLAGS_APPEND="-Werror", DEB_CXXFLAGS_APPEND="-Werror",
                   DEB_LDFLAGS_APPEND="-Wl,--no-undefined")
        env.pop("MAKEFLAGS", None)
        ok = True
        for goal in ("libplovo_seam.a", "build"):
            r = subprocess.run(["make", "-s", goal], cwd=tree, env=env, capture_output=True, text=True)
            if r.returncode != 0:
                problems.append(f"{name}: make {goal} failed\n{r.stdout}{r.stderr}")
                ok = False
                break
        if not ok:
            continue
        built += 1
        if kind == "cc_binary":
            print(f"BUILT {name} (host build links dynamically; exports not compared)")
            continue
        mine = exports(tree / f"{name}.so")
        theirs = exports(cmake_lib / f"{name}.so")
        if mine != theirs:
            problems.append(f"{name}: export set differs from the CMake build's\n"
                            f"  only mini-soong: {sorted(mine - theirs)}\n"
                            f"  only CMake: {sorted(theirs - mine)}")
        else:
            print(f"BUILT {name}: {len(mine)} exported symbols, as the CMake build")
    if built == 0:
        problems.append("mini-soong built nothing")

    for p in problems:
        print("FAIL", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
