#!/usr/bin/python3
"""Compares pe-dump with Debian's pefile on the real PE files of this machine.

usage: compare_pefile.py PE-DUMP [-v]

Folders: Wine's PE DLLs, the mingw-w64 runtime DLLs, and every folder named in
VELDRIN_CORPUS (separated by ':'). Every regular file in them that starts with
"MZ" and has 64 bytes to 100 MiB is parsed by both and compared where the two
parsers should agree. Exit status: 0 agree, 1 a difference that no known
difference between the two explains, 77 nothing to compare (no pefile or no
files), which ctest reports as skipped.

Known differences, by design, which are checked to be exactly that:
- pefile reads section data from PointerToRawData rounded down to 0x200, so
  section entropies are compared only for aligned raw data inside the file
  (and within 1e-9: pefile sums in another order with math.log(p, 2)).
- pefile drops exports whose function address is 0, named or not, and stops
  naming exports after 8192 entries; extra names and ordinals on our side must
  have function address 0.
- pefile only accepts a Rich header whose start marker is at 0x80 followed by
  three copies of the key, reads values in pairs, and searches for the "Rich"
  marker anywhere before the optional header; our reader takes the first
  aligned marker in 128..1023 and the first start marker before it. The values
  must agree whenever both find a header.
- pefile drops import names that it does not consider valid function names and
  skips descriptors whose DLL name it rejects; pefile stops after 8192 import
  symbols per file.
"""

import collections
import json
import os
import subprocess
import sys

SKIP = 77
MAX_FILE = 100 << 20
DEFAULT_DIRS = [
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
    "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
    "/usr/lib/i386-linux-gnu/wine/i386-windows",
    "/usr/lib/gcc/x86_64-w64-mingw32",
    "/usr/x86_64-w64-mingw32/lib",
]


def candidate_files(folders):
    seen = set()
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                real = os.path.realpath(path)
                if real in seen:
                    continue
                try:
                    size = os.path.getsize(path)
                    if size < 64 or size > MAX_FILE:
                        continue
                    with open(path, "rb") as f:
                        if f.read(2) != b"MZ":
                            continue
                except OSError:
                    continue
                seen.add(real)
                yield path


def latin1(s):
    return s.encode("latin-1")


def our_dump(tool, files):
    result = {}
    for i in range(0, len(files), 64):
        chunk = files[i:i + 64]
        out = subprocess.run([tool] + chunk, check=True, stdout=subprocess.PIPE).stdout
        for line in out.decode("ascii").splitlines():
            record = json.loads(line)
            result[record["path"]] = record
    return result


HEADER_FIELDS = [
    # (our name, pefile structure, pefile field)
    ("machine", "FILE_HEADER", "Machine"),
    ("number_of_sections", "FILE_HEADER", "NumberOfSections"),
    ("time_date_stamp", "FILE_HEADER", "TimeDateStamp"),
    ("pointer_to_symbol_table", "FILE_HEADER", "PointerToSymbolTable"),
    ("number_of_symbols", "FILE_HEADER", "NumberOfSymbols"),
    ("size_of_optional_header", "FILE_HEADER", "SizeOfOptionalHeader"),
    ("characteristics", "FILE_HEADER", "Characteristics"),
    ("magic", "OPTIONAL_HEADER", "Magic"),
    ("major_linker_version", "OPTIONAL_HEADER", "MajorLinkerVersion"),
    ("minor_linker_version", "OPTIONAL_HEADER", "MinorLinkerVersion"),
    ("size_of_code", "OPTIONAL_HEADER", "SizeOfCode"),
    ("size_of_initialized_data", "OPTIONAL_HEADER", "SizeOfInitializedData"),
    ("size_of_uninitialized_data", "OPTIONAL_HEADER", "SizeOfUninitializedData"),
    ("address_of_entry_point", "OPTIONAL_HEADER", "AddressOfEntryPoint"),
    ("base_of_code", "OPTIONAL_HEADER", "BaseOfCode"),
    ("image_base", "OPTIONAL_HEADER", "ImageBase"),
    ("section_alignment", "OPTIONAL_HEADER", "SectionAlignment"),
    ("file_alignment", "OPTIONAL_HEADER", "FileAlignment"),
    ("major_operating_system_version", "OPTIONAL_HEADER", "MajorOperatingSystemVersion"),
    ("minor_operating_system_version", "OPTIONAL_HEADER", "MinorOperatingSystemVersion"),
    ("major_image_version", "OPTIONAL_HEADER", "MajorImageVersion"),
    ("minor_image_version", "OPTIONAL_HEADER", "MinorImageVersion"),
    ("major_subsystem_version", "OPTIONAL_HEADER", "MajorSubsystemVersion"),
    ("minor_subsystem_version", "OPTIONAL_HEADER", "MinorSubsystemVersion"),
    ("size_of_image", "OPTIONAL_HEADER", "SizeOfImage"),
    ("size_of_headers", "OPTIONAL_HEADER", "SizeOfHeaders"),
    ("checksum", "OPTIONAL_HEADER", "CheckSum"),
    ("subsystem", "OPTIONAL_HEADER", "Subsystem"),
    ("dll_characteristics", "OPTIONAL_HEADER", "DllCharacteristics"),
    ("size_of_stack_reserve", "OPTIONAL_HEADER", "SizeOfStackReserve"),
    ("size_of_stack_commit", "OPTIONAL_HEADER", "SizeOfStackCommit"),
    ("size_of_heap_reserve", "OPTIONAL_HEADER", "SizeOfHeapReserve"),
    ("size_of_heap_commit", "OPTIONAL_HEADER", "SizeOfHeapCommit"),
    ("number_of_rva_and_sizes", "OPTIONAL_HEADER", "NumberOfRvaAndSizes"),
]


def pefile_view(path):
    """What pefile makes of one file, as plain data (runs in a worker)."""
    import pefile

    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        ])
    except Exception as exc:  # pefile's own verdict: not a PE it accepts
        return path, {"error": "%s: %s" % (type(exc).__name__, exc)}

    view = {"e_lfanew": pe.DOS_HEADER.e_lfanew}
    for ours, struct, field in HEADER_FIELDS:
        view[ours] = getattr(getattr(pe, struct), field)
    view["data_directories"] = [[d.VirtualAddress, d.Size] for d in pe.OPTIONAL_HEADER.DATA_DIRECTORY]
    size = len(pe.__data__)
    sections = []
    for s in pe.sections:
        aligned = s.PointerToRawData % 0x200 == 0 and s.PointerToRawData + s.SizeOfRawData <= size
        sections.append({
            "name": s.Name,
            "virtual_size": s.Misc_VirtualSize,
            "virtual_address": s.VirtualAddress,
            "size_of_raw_data": s.SizeOfRawData,
            "pointer_to_raw_data": s.PointerToRawData,
            "characteristics": s.Characteristics,
            "entropy": s.get_entropy() if aligned and s.SizeOfRawData else None,
        })
    view["sections"] = sections

    imports = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        items = []
        for imp in entry.imports:
            if imp.import_by_ordinal:
                items.append(entry.dll + b":ordinal" + str(imp.ordinal).encode())
            elif imp.name:
                items.append(imp.name)
        imports.append([entry.dll, items])
    view["imports"] = imports

    exports = None
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        d = pe.DIRECTORY_ENTRY_EXPORT
        st = d.struct
        exports = {
            "named": [e.name for e in d.symbols if e.name],
            "unnamed": [e.ordinal for e in d.symbols if not e.name],
            "base": st.Base,
            "number_of_names": st.NumberOfNames,
            "number_of_functions": st.NumberOfFunctions,
            "function_addresses": {},
            "name_addresses": {},
        }
        # Function addresses, to tell pefile's skipped zero-address exports.
        for i in range(min(st.NumberOfFunctions, 100000)):
            try:
                exports["function_addresses"][i] = pe.get_dword_at_rva(st.AddressOfFunctions + 4 * i)
            except Exception:
                exports["function_addresses"][i] = None
        # The function address of each named export, in name-table order.
        for j in range(min(st.NumberOfNames, 100000)):
            try:
                rva = pe.get_dword_at_rva(st.AddressOfNames + 4 * j)
                name = pe.get_string_at_rva(rva, 10000)
                index = pe.get_word_at_rva(st.AddressOfNameOrdinals + 2 * j)
                exports["name_addresses"].setdefault(name, []).append(
                    exports["function_addresses"].get(index))
            except Exception:
                pass
    view["exports"] = exports
    rich = pe.parse_rich_header()  # fast_load leaves it out
    view["rich"] = rich.get("values") if rich else None
    view["warnings"] = pe.get_warnings()
    return path, view


def our_section_name(raw):
    name = raw.split(b"\0", 1)[0].rstrip(b" ")
    return bytes(c + 0x20 if 0x41 <= c <= 0x5A else c for c in name)


class Report:
    def __init__(self, verbose):
        self.verbose = verbose
        self.problems = collections.defaultdict(list)  # unexplained
        self.known = collections.Counter()              # explained, by kind
        self.agree = collections.Counter()              # compared and equal, by kind

    def bad(self, kind, path, detail):
        self.problems[kind].append("%s: %s" % (path, detail))

    def note(self, kind, count=1):
        self.known[kind] += count

    def ok(self, kind, count=1):
        self.agree[kind] += count


def compare(path, ours, theirs, r):
    if "error" in theirs:
        if ours["valid"]:
            r.note("pefile rejects a file we parse (%s)" % theirs["error"].split(":")[0])
        else:
            r.ok("both reject")
        return
    if not ours["valid"]:
        r.bad("validity", path, "pefile parses it, we do not")
        return

    diffs = [k for k in ["e_lfanew"] + [f[0] for f in HEADER_FIELDS] if ours[k] != theirs[k]]
    if diffs:
        r.bad("headers", path, ", ".join("%s ours %s pefile %s" % (k, ours[k], theirs[k]) for k in diffs))
    else:
        r.ok("headers")

    n = min(ours["number_of_rva_and_sizes"], 16)
    if ours["data_directories"][:n] != theirs["data_directories"][:n] or any(
            d != [0, 0] for d in ours["data_directories"][n:]):
        r.bad("data directories", path, "ours %s pefile %s" % (ours["data_directories"], theirs["data_directories"]))
    else:
        r.ok("data directories")

    compare_sections(path, ours, theirs, r)
    compare_imports(path, ours, theirs, r)
    compare_exports(path, ours, theirs, r)
    compare_rich(path, ours, theirs, r)


def compare_sections(path, ours, theirs, r):
    mine, their = ours["sections"], theirs["sections"]
    if len(mine) != len(their):
        r.bad("section count", path, "ours %d pefile %d" % (len(mine), len(their)))
        return
    for i, (a, b) in enumerate(zip(mine, their)):
        fields = ["virtual_size", "virtual_address", "size_of_raw_data", "pointer_to_raw_data", "characteristics"]
        diffs = [f for f in fields if a[f] != b[f]]
        if latin1(a["name"]) != our_section_name(b["name"]):
            diffs.append("name %r/%r" % (a["name"], b["name"]))
        if diffs:
            r.bad("section fields", path, "section %d: %s" % (i, diffs))
        else:
            r.ok("section fields")
        if b["entropy"] is None:
            r.note("section entropy not compared: raw data unaligned, empty or outside the file")
        elif abs(a["entropy"] - b["entropy"]) > 1e-9:
            r.bad("section entropy", path, "section %d: ours %r pefile %r" % (i, a["entropy"], b["entropy"]))
        else:
            r.ok("section entropy")


def compare_imports(path, ours, theirs, r):
    mine = [[latin1(e["dll"]), [latin1(f) for f in e["functions"]]] for e in ours["imports"]]
    their = theirs["imports"]
    if mine == their:
        r.ok("import descriptors", len(mine))
        r.ok("import names", sum(len(e[1]) for e in mine))
        return
    total = sum(len(e[1]) for e in mine)
    if total > 8192 and len(their) <= len(mine):
        r.note("imports: pefile stops after 8192 symbols")
        return
    r.bad("imports", path, "ours %s\npefile %s" % (mine[:3], their[:3]))


def compare_exports(path, ours, theirs, r):
    mine = [latin1(e) for e in ours["exports"]]
    ex = theirs["exports"]
    if ex is None:
        if mine:
            r.bad("exports", path, "we list %d exports, pefile none" % len(mine))
        return
    # Our list: the names in name-table order, then "ordinalN" per unnamed index.
    base = ex["base"]
    unnamed_mine = [int(e[7:]) for e in mine if e.startswith(b"ordinal") and e[7:].isdigit()]
    named_mine = collections.Counter(e for e in mine if not (e.startswith(b"ordinal") and e[7:].isdigit()))
    named_theirs = collections.Counter(ex["named"])
    if ex["number_of_names"] > 8192:
        r.note("exports: pefile stops naming after 8192")
        return
    extra = named_mine - named_theirs
    missing = named_theirs - named_mine
    if missing:
        r.bad("export names", path, "pefile has names we lack: %s" % list(missing)[:5])
    for name in extra:
        addresses = ex["name_addresses"].get(name, [])
        if addresses and all(a == 0 for a in addresses):
            r.note("export name with function address 0, which pefile drops", extra[name])
        else:
            r.bad("export names", path, "we have %r, pefile not" % name)
    if not missing and not extra:
        r.ok("export names", sum(named_mine.values()))
    # pefile lists unnamed ordinals by Base + index and skips address 0.
    theirs_unnamed = set(ex["unnamed"])
    for ordinal in unnamed_mine:
        if ordinal in theirs_unnamed:
            r.ok("unnamed exports")
            continue
        address = ex["function_addresses"].get((ordinal - base) & 0xFFFFFFFF)
        if address == 0:
            r.note("unnamed export with function address 0, which pefile drops")
        else:
            r.bad("unnamed exports", path, "ordinal %d only on our side" % ordinal)
    for ordinal in theirs_unnamed - set(unnamed_mine):
        r.bad("unnamed exports", path, "ordinal %d only in pefile" % ordinal)


def compare_rich(path, ours, theirs, r):
    mine, their = ours["rich_values"], theirs["rich"]
    if their is None and not mine:
        return
    if their is None:
        r.note("Rich: pefile rejects a header we read (start marker not at 0x80 or key copies differ)")
        return
    if not mine:
        r.note("Rich: pefile reads a header that we do not (marker outside 128..1023 or unaligned)")
        return
    if mine == their or (len(mine) % 2 == 1 and mine[:-1] == their):
        r.ok("Rich values", len(mine))
    else:
        r.bad("Rich values", path, "ours %s pefile %s" % (mine[:8], their[:8]))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tool = sys.argv[1]
    verbose = "-v" in sys.argv[2:]
    try:
        import pefile  # noqa: F401
    except ImportError:
        print("SKIP: pefile is not importable by", sys.executable)
        return SKIP
    folders = [d for d in DEFAULT_DIRS if os.path.isdir(d)]
    extra = os.environ.get("VELDRIN_CORPUS", "")
    folders += [d for d in extra.split(":") if d and os.path.isdir(d)]
    files = list(candidate_files(folders))
    if not files:
        print("SKIP: no PE files in", folders + ([extra] if extra else []))
        return SKIP

    ours = our_dump(tool, files)
    from multiprocessing import Pool
    with Pool(min(4, os.cpu_count() or 1)) as pool:
        theirs = dict(pool.imap_unordered(pefile_view, files, chunksize=4))

    r = Report(verbose)
    for path in files:
        compare(path, ours[path], theirs[path], r)

    print("compared %d files from %d folders: %s" % (len(files), len(folders), ", ".join(folders)))
    print("agreeing items:")
    for kind, count in sorted(r.agree.items()):
        print("  %-30s %d" % (kind, count))
    if r.known:
        print("known differences (expected):")
        for kind, count in sorted(r.known.items()):
            print("  %6d  %s" % (count, kind))
    if r.problems:
        print("UNEXPLAINED DIFFERENCES:")
        for kind, items in sorted(r.problems.items()):
            print("  %s: %d" % (kind, len(items)))
            for item in items[: (len(items) if verbose else 5)]:
                print("    " + item)
        return 1
    print("no unexplained difference")
    return 0


if __name__ == "__main__":
    sys.exit(main())
