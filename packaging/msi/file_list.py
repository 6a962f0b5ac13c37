#!/usr/bin/env python3
"""Writes, to standard output, the WiX fragment that installs every file
under a staging directory into INSTALLDIR, in the same folders: one
component per file, the file its key path, and the ComponentGroup
ProgramFiles that lists them.

A component's GUID is "*": wixl derives it from the component's directory
path, its Id and its file's name, so a file keeps its GUID from one version
to the next as long as its path does. Ids are made from the relative path,
so they are stable too.

Usage: file_list.py <staging directory>
"""
import pathlib
import re
import sys
from xml.sax.saxutils import quoteattr

MAX_ID = 72  # Windows Installer's limit on an identifier


def identifier(prefix, relative):
    """An MSI identifier for a path: letters, digits, '_' and '.' only."""
    name = prefix + re.sub(r"[^A-Za-z0-9_.]", "_", relative)
    if len(name) > MAX_ID:
        sys.exit(f"file_list.py: the identifier {name} is longer than {MAX_ID} characters")
    return name


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    stage = pathlib.Path(sys.argv[1])
    files = sorted(p for p in stage.rglob("*") if p.is_file())
    if not files:
        sys.exit(f"file_list.py: no file under {stage}")

    seen = {}
    components = []
    lines = []

    def unique(name, relative):
        if name in seen:
            sys.exit(f"file_list.py: {seen[name]} and {relative} give the same identifier {name}")
        seen[name] = relative
        return name

    def write_directory(directory, depth):
        indent = "  " * depth
        for entry in sorted(directory.iterdir()):
            relative = entry.relative_to(stage).as_posix()
            if entry.is_dir():
                if not any(p.is_file() for p in entry.rglob("*")):
                    continue
                lines.append(f"{indent}<Directory Id={quoteattr(unique(identifier('d_', relative), relative))} "
                             f"Name={quoteattr(entry.name)}>")
                write_directory(entry, depth + 1)
                lines.append(f"{indent}</Directory>")
            elif entry.is_file():
                component = unique(identifier("c_", relative), relative)
                file_id = unique(identifier("f_", relative), relative)
                components.append(component)
                lines.append(f"{indent}<Component Id={quoteattr(component)} Guid=\"*\" Win64=\"yes\">")
                lines.append(f"{indent}  <File Id={quoteattr(file_id)} Name={quoteattr(entry.name)} "
                             f"Source={quoteattr(relative)} KeyPath=\"yes\"/>")
                lines.append(f"{indent}</Component>")

    write_directory(stage, 3)
    print('<?xml version="1.0" encoding="utf-8"?>')
    print("<!-- Written by packaging/msi/file_list.py: the staged files, Sources relative to the staging directory. -->")
    print('<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">')
    print("  <Fragment>")
    print('    <DirectoryRef Id="INSTALLDIR">')
    print("\n".join(lines))
    print("    </DirectoryRef>")
    print('    <ComponentGroup Id="ProgramFiles">')
    for component in components:
        print(f"      <ComponentRef Id={quoteattr(component)}/>")
    print("    </ComponentGroup>")
    print("  </Fragment>")
    print("</Wix>")


if __name__ == "__main__":
    main()
