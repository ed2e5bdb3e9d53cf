#!/usr/bin/env python3
"""Packs a universal macOS executable as the self-update's darwin-universal
asset: a ZIP holding "Zorvent Updater.app" (Contents/Info.plist with the
version, Contents/MacOS/zorvent-updater), made reproducibly: entries in name
order, one fixed time, fixed modes, no extra fields, so the same executable
always gives the same bytes.

    cmake/macos-app.py <universal executable> <version> <out.zip>
"""
import sys
import zipfile

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>zorvent-updater</string>
	<key>CFBundleIdentifier</key>
	<string>com.zorvent.updater</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>Zorvent Updater</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>{version}</string>
	<key>CFBundleVersion</key>
	<string>{version}</string>
	<key>LSMinimumSystemVersion</key>
	<string>11.0</string>
	<key>LSUIElement</key>
	<true/>
</dict>
</plist>
"""

APP = "Zorvent Updater.app/"
WHEN = (1980, 1, 1, 0, 0, 0)


def entry(name, mode):
    info = zipfile.ZipInfo(name, WHEN)
    info.create_system = 3  # Unix, so that the modes below are read
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= 0x10  # MS-DOS directory bit
    info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
    return info


def main():
    exe, version, out = sys.argv[1:4]
    with open(exe, "rb") as f:
        program = f.read()
    files = {
        APP: None,
        APP + "Contents/": None,
        APP + "Contents/Info.plist": (PLIST.format(version=version).encode(), 0o100644),
        APP + "Contents/MacOS/": None,
        APP + "Contents/MacOS/zorvent-updater": (program, 0o100755),
    }
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w", compresslevel=9) as z:
        for name in sorted(files):
            content = files[name]
            if content is None:
                z.writestr(entry(name, 0o40755), b"")
            else:
                z.writestr(entry(name, content[1]), content[0])
    import os
    os.replace(tmp, out)
    print(out)


if __name__ == "__main__":
    main()
