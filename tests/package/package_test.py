#!/usr/bin/env python3
"""Builds the Debian package from a build folder with CPack, unpacks it into
a temporary root and checks it as a distribution would: the files and their
kinds, the control fields and dependencies, the desktop entry, the AppStream
metainfo, the man page, the changelog, lintian; then starts the unpacked
program in Xvfb and waits for its window and its icons.

Usage: package_test.py CPACK CPACK_CONFIG WORKDIR VERSION APP_ID
Exits 0 when every check passes, 77 (skipped) when a tool it needs is
missing, 1 otherwise.
"""

import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import window_probe

SKIPPED = 77
ICON_SIZES = (48, 64, 128, 256)  # installed for the desktop
WINDOW_ICON_SIZES = (48, 64, 128)  # the window's own (_NET_WM_ICON)
TOOLS = ("dpkg", "dpkg-deb", "dpkg-shlibdeps", "dpkg-query", "readelf", "fc-match",
         "desktop-file-validate", "appstreamcli", "man", "lintian") + window_probe.TOOLS


class Failure(Exception):
    pass


def run(*args, check=True, env=None, timeout=300):
    result = subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)
    if check and result.returncode != 0:
        raise Failure(f"{' '.join(args)} exited with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def build_cpack(cpack, config, workdir):
    """cpack from the build folder. Its install step rewrites the folder's
    install_manifest.txt and install_folders.txt, a user's record of a real
    install: put them back."""
    records = {}
    for name in ("install_manifest.txt", "install_folders.txt"):
        path = os.path.join(os.path.dirname(config), name)
        records[path] = None
        if os.path.exists(path):
            with open(path, "rb") as f:
                records[path] = f.read()
    try:
        run(cpack, "-G", "DEB", "--config", config, "-B", workdir)
    finally:
        for path, saved in records.items():
            if saved is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                with open(path, "wb") as f:
                    f.write(saved)


def expected_files(app_id):
    files = {
        "usr/bin/tcp-server",
        "usr/share/applications/tcp-server.desktop",
        f"usr/share/metainfo/{app_id}.metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/tcp-server.svg",
        "usr/share/man/man1/tcp-server.1.gz",
        "usr/share/doc/tcp-server/copyright",
        "usr/share/doc/tcp-server/changelog.gz",
        "usr/share/doc/tcp-server/README.md",
        "usr/share/doc/tcp-server/docs/screenshot.png",
    }
    files |= {f"usr/share/icons/hicolor/{n}x{n}/apps/tcp-server.png" for n in ICON_SIZES}
    return files


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise Failure(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def depends_names(depends):
    """Every package name in a Depends or Recommends field, alternatives included."""
    return {re.split(r"[\s(:]", alt.strip())[0] for dep in depends.split(",") for alt in dep.split("|")}


def owner_package(path):
    real = os.path.realpath(path)
    for candidate in (path, real, real.replace("/usr/lib/", "/lib/", 1)):
        result = run("dpkg-query", "-S", candidate, check=False)
        if result.returncode == 0:
            return result.stdout.split(":")[0].strip()
    raise Failure(f"no installed package owns {path}")


def check_control(deb, version):
    fields = {}
    for line in run("dpkg-deb", "-f", deb).stdout.splitlines():
        if line and not line[0].isspace() and ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    arch = run("dpkg", "--print-architecture").stdout.strip()
    for key, value in (("Package", "tcp-server"), ("Version", version), ("Architecture", arch)):
        if fields.get(key) != value:
            raise Failure(f"control field {key} is {fields.get(key)!r}, expected {value!r}")
    for key in ("Maintainer", "Description", "Section", "Priority", "Installed-Size"):
        if not fields.get(key):
            raise Failure(f"control field {key} is missing")
    return fields


def check_dependencies(root, depends):
    """The packages of the libraries the program links, of the Qt platform
    plugin it loads and of the fonts it asks for are all in Depends."""
    names = depends_names(depends)
    program = os.path.join(root, "usr/bin/tcp-server")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run("readelf", "-d", program).stdout)
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", program).stdout, re.M))
    wanted = {}
    for library in needed:
        if library not in resolved:
            raise Failure(f"the program needs {library}, which does not resolve on this system")
        wanted[library] = owner_package(resolved[library])
    xcb = run("dpkg-query", "-S", "qt6/plugins/platforms/libqxcb.so", check=False).stdout
    if not xcb:
        raise Failure("the Qt 6 xcb platform plugin (libqxcb.so) is not installed here")
    wanted["the xcb platform plugin"] = xcb.split(":")[0].strip()
    for family in ("Liberation Sans", "DejaVu Sans Mono", "DejaVu Sans"):
        font = run("fc-match", "-f", "%{file}", family).stdout.strip()
        wanted[f"the font {os.path.basename(font)}"] = owner_package(font)
    lacking = {what: pkg for what, pkg in wanted.items() if pkg not in names}
    if lacking:
        raise Failure(f"Depends ({depends}) lacks the packages of {lacking}")
    return sorted(set(wanted.values()))


def check_recommends(recommends):
    """The Wayland platform plugin, which a Wayland desktop without Xwayland
    needs, is recommended."""
    wayland = run("dpkg-query", "-S", "qt6/plugins/platforms/libqwayland-generic.so", check=False).stdout
    if not wayland:
        raise Failure("the Qt 6 Wayland platform plugin (libqwayland-generic.so) is not installed here")
    package = wayland.split(":")[0].strip()
    if package not in depends_names(recommends):
        raise Failure(f"Recommends ({recommends!r}) lacks {package}, the Wayland platform plugin's package")
    # The toolkit's translations, which the program loads for the user's locale.
    translations = run("dpkg-query", "-S", "qt6/translations/qtbase_fr.qm", check=False).stdout
    if translations:
        named = translations.split(":")[0].strip()
        if named not in depends_names(recommends):
            raise Failure(f"Recommends ({recommends!r}) lacks {named}, the toolkit's translations")
        package += ", " + named
    return package


def check_binary(root):
    program = os.path.join(root, "usr/bin/tcp-server")
    if os.stat(program).st_mode & 0o777 != 0o755:
        raise Failure(f"usr/bin/tcp-server has mode {oct(os.stat(program).st_mode & 0o777)}")
    sections = run("readelf", "-S", "-W", program).stdout
    for section in (".symtab", ".debug_info"):
        if section in sections:
            raise Failure(f"usr/bin/tcp-server is not stripped: it has {section}")


def check_icons(root):
    for n in ICON_SIZES:
        size = png_size(os.path.join(root, f"usr/share/icons/hicolor/{n}x{n}/apps/tcp-server.png"))
        if size != (n, n):
            raise Failure(f"the {n}x{n} icon is {size[0]}x{size[1]}")
    ElementTree.parse(os.path.join(root, "usr/share/icons/hicolor/scalable/apps/tcp-server.svg"))


def check_desktop_entry(root):
    entry = os.path.join(root, "usr/share/applications/tcp-server.desktop")
    result = run("desktop-file-validate", entry, check=False)
    if result.returncode != 0 or "error:" in result.stdout:
        raise Failure(f"desktop-file-validate:\n{result.stdout}{result.stderr}")
    with open(entry, encoding="utf-8") as f:
        keys = dict(line.strip().split("=", 1) for line in f if "=" in line)
    if keys.get("Exec") != "tcp-server" or keys.get("Icon") != "tcp-server":
        raise Failure(f"the desktop entry starts {keys.get('Exec')!r} with icon {keys.get('Icon')!r}")


def check_metainfo(root, version, app_id):
    path = os.path.join(root, f"usr/share/metainfo/{app_id}.metainfo.xml")
    result = run("appstreamcli", "validate", "--no-net", "--no-color", path, check=False)
    if result.returncode != 0:
        raise Failure(f"appstreamcli validate:\n{result.stdout}{result.stderr}")
    component = ElementTree.parse(path).getroot()
    if component.findtext("id") != app_id:
        raise Failure(f"the metainfo's id is {component.findtext('id')!r}")
    releases = [r.get("version") for r in component.iter("release")]
    if not releases or releases[0] != version:
        raise Failure(f"the metainfo's newest release is {releases[:1]}, expected {version}")
    launchable = component.findtext("launchable")
    if not os.path.exists(os.path.join(root, "usr/share/applications", launchable or "")):
        raise Failure(f"the metainfo launches {launchable!r}, which the package lacks")
    return result.stdout.strip()


def check_man_page(root, version):
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    path = os.path.join(root, "usr/share/man/man1/tcp-server.1.gz")
    result = run("man", "--warnings", "-E", "UTF-8", "-l", path, env=env, check=False)
    if result.returncode != 0 or result.stderr.strip():
        raise Failure(f"man -l {path}:\n{result.stderr}")
    text = result.stdout
    for wanted in ("NAME", r"tcp-server\s+-\s+\S", "SYNOPSIS", "DESCRIPTION", "OPTIONS",
                   rf"tcp-server {re.escape(version)}"):
        if not re.search(wanted, text):
            raise Failure(f"the man page lacks {wanted!r}:\n{text}")


def check_changelog(root, version):
    with gzip.open(os.path.join(root, "usr/share/doc/tcp-server/changelog.gz"), "rt") as f:
        first = f.readline()
    if not first.startswith(f"tcp-server ({version})"):
        raise Failure(f"the changelog's newest entry is {first.strip()!r}, expected version {version}")


def check_readme_links(root):
    """Every link and image of the installed README that is not a web address
    leads to a file the package installs, so none points into a source tree
    the user does not have."""
    doc = os.path.join(root, "usr/share/doc/tcp-server")
    with open(os.path.join(doc, "README.md"), encoding="utf-8") as f:
        text = f.read()
    targets = re.findall(r"\]\(([^)\s]+)\)", text)
    if not targets:
        raise Failure("the installed README has no link at all (not even its screenshot)")
    broken = [t for t in targets if not re.match(r"[a-z]+:", t)
              and not os.path.isfile(os.path.join(doc, t.split("#")[0]))]
    if broken:
        raise Failure(f"the installed README links to {broken}, which the package lacks")
    return targets


def check_lintian(deb):
    result = run("lintian", "--fail-on", "error", "--display-level", ">=warning", deb, check=False)
    output = "\n".join(line for line in (result.stdout + result.stderr).splitlines()
                       if "root privileges" not in line)
    if result.returncode != 0:
        raise Failure(f"lintian:\n{output}")
    return output.strip()


def main(argv):
    if len(argv) != 6:
        print(__doc__, file=sys.stderr)
        return 2
    cpack, config, workdir, version, app_id = argv[1:]
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed (scripts/packages/ lists them)")
        return SKIPPED
    try:
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
        build_cpack(cpack, config, workdir)
        debs = [name for name in os.listdir(workdir) if name.endswith(".deb")]
        if len(debs) != 1:
            raise Failure(f"cpack made {debs}, expected one .deb")
        deb = os.path.join(workdir, debs[0])
        print(f"package: {debs[0]}")

        fields = check_control(deb, version)
        root = os.path.join(workdir, "root")
        run("dpkg-deb", "-x", deb, root)
        found = files_under(root)
        if found != expected_files(app_id):
            raise Failure(f"the package holds unexpected files {sorted(found - expected_files(app_id))} "
                          f"and lacks {sorted(expected_files(app_id) - found)}")
        print("files:\n  " + "\n  ".join(sorted(found)))
        print(f"Depends: {fields['Depends']}")
        print(f"  covers {', '.join(check_dependencies(root, fields['Depends']))}")
        print(f"Recommends: {check_recommends(fields.get('Recommends', ''))}")
        check_binary(root)
        check_icons(root)
        check_desktop_entry(root)
        print(f"appstreamcli: {check_metainfo(root, version, app_id)}")
        check_man_page(root, version)
        check_changelog(root, version)
        print(f"README links: {', '.join(check_readme_links(root))}")
        print(f"lintian: {check_lintian(deb) or 'no errors, no warnings'}")
        print(window_probe.probe_window(os.path.join(root, "usr/bin/tcp-server"), WINDOW_ICON_SIZES))
    except (Failure, window_probe.Failure) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
