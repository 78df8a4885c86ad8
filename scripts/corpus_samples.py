#!/usr/bin/python3
"""Builds the corpus's own samples and sorts all corpus files by label.

generate: compiles harmless PE samples with mingw-w64. Every sample's code does
    nothing but return; what differs is what a static scanner looks at. The
    "malicious-like" family carries process-injection, persistence and network
    imports it never calls, suspicious strings (URLs, Run keys, shell commands),
    extra high-entropy sections with packer-like names and flags, huge
    uninitialised sections, appended random or encrypted overlays and odd
    timestamps. The "plain" family is built by the same compilers with the
    imports and strings of ordinary tools, so that the compiler's own traits
    do not tell the labels apart. All variation comes from a fixed seed.
assemble: keeps every file of the unpacked packages and the built samples whose
    first two bytes are "MZ", one file per distinct SHA-256, as
    <corpus>/<label>/<sha256>, and writes manifest.tsv.

Nothing here runs a built or downloaded file.
"""

import argparse
import base64
import concurrent.futures
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

SEED = 20261214
MALICIOUS_PER_ARCH = {"x86_64": 240, "i686": 120}
PLAIN_PER_ARCH = {"x86_64": 100, "i686": 50}
COMPILERS = {"x86_64": "x86_64-w64-mingw32-gcc-posix", "i686": "i686-w64-mingw32-gcc-posix"}
COMPILER_PACKAGES = {"x86_64": "gcc-mingw-w64-x86-64-posix", "i686": "gcc-mingw-w64-i686-posix"}
# The Debian packages whose contents end up in the samples (compiler, linker,
# start-up code and import libraries, headers): their versions are recorded
# and a change rebuilds the samples.
TOOLCHAIN_PACKAGES = {
    "x86_64": ["gcc-mingw-w64-x86-64-posix", "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev",
               "mingw-w64-common"],
    "i686": ["gcc-mingw-w64-i686-posix", "binutils-mingw-w64-i686", "mingw-w64-i686-dev",
             "mingw-w64-common"],
}
MAX_FILE_SIZE = 100 * 1024 * 1024
MIN_FILE_SIZE = 64
BUILD_JOBS = 4

# (library to link, header, function): imports of the malicious-like family.
SUSPICIOUS_IMPORTS = [
    ("kernel32", "windows.h", "VirtualAllocEx"),
    ("kernel32", "windows.h", "VirtualAlloc"),
    ("kernel32", "windows.h", "VirtualProtect"),
    ("kernel32", "windows.h", "VirtualProtectEx"),
    ("kernel32", "windows.h", "WriteProcessMemory"),
    ("kernel32", "windows.h", "ReadProcessMemory"),
    ("kernel32", "windows.h", "CreateRemoteThread"),
    ("kernel32", "windows.h", "OpenProcess"),
    ("kernel32", "windows.h", "OpenThread"),
    ("kernel32", "windows.h", "SuspendThread"),
    ("kernel32", "windows.h", "ResumeThread"),
    ("kernel32", "windows.h", "GetThreadContext"),
    ("kernel32", "windows.h", "SetThreadContext"),
    ("kernel32", "windows.h", "QueueUserAPC"),
    ("kernel32", "windows.h", "CreateProcessA"),
    ("kernel32", "windows.h", "WinExec"),
    ("kernel32", "windows.h", "LoadLibraryA"),
    ("kernel32", "windows.h", "GetProcAddress"),
    ("kernel32", "windows.h", "IsDebuggerPresent"),
    ("kernel32", "windows.h", "CheckRemoteDebuggerPresent"),
    ("kernel32", "windows.h", "TerminateProcess"),
    ("kernel32", "windows.h", "MoveFileExA"),
    ("kernel32", "windows.h", "DeleteFileA"),
    ("kernel32", "windows.h", "CopyFileA"),
    ("kernel32", "windows.h", "SetFileAttributesA"),
    ("kernel32", "windows.h", "GetTempPathA"),
    ("kernel32", "windows.h", "CreateMutexA"),
    ("kernel32", "tlhelp32.h", "CreateToolhelp32Snapshot"),
    ("kernel32", "tlhelp32.h", "Process32First"),
    ("kernel32", "tlhelp32.h", "Process32Next"),
    ("kernel32", "tlhelp32.h", "Thread32First"),
    ("advapi32", "windows.h", "RegSetValueExA"),
    ("advapi32", "windows.h", "RegCreateKeyExA"),
    ("advapi32", "windows.h", "RegOpenKeyExA"),
    ("advapi32", "windows.h", "RegDeleteValueA"),
    ("advapi32", "windows.h", "OpenProcessToken"),
    ("advapi32", "windows.h", "AdjustTokenPrivileges"),
    ("advapi32", "windows.h", "LookupPrivilegeValueA"),
    ("advapi32", "windows.h", "OpenSCManagerA"),
    ("advapi32", "windows.h", "CreateServiceA"),
    ("advapi32", "windows.h", "StartServiceA"),
    ("advapi32", "wincrypt.h", "CryptAcquireContextA"),
    ("advapi32", "wincrypt.h", "CryptGenKey"),
    ("advapi32", "wincrypt.h", "CryptEncrypt"),
    ("user32", "windows.h", "SetWindowsHookExA"),
    ("user32", "windows.h", "GetAsyncKeyState"),
    ("user32", "windows.h", "GetKeyState"),
    ("user32", "windows.h", "GetForegroundWindow"),
    ("user32", "windows.h", "ShowWindow"),
    ("shell32", "shellapi.h", "ShellExecuteA"),
    ("wininet", "wininet.h", "InternetOpenA"),
    ("wininet", "wininet.h", "InternetOpenUrlA"),
    ("wininet", "wininet.h", "InternetReadFile"),
    ("wininet", "wininet.h", "HttpSendRequestA"),
    ("urlmon", "urlmon.h", "URLDownloadToFileA"),
    ("ws2_32", "winsock2.h", "WSAStartup"),
    ("ws2_32", "winsock2.h", "connect"),
    ("ws2_32", "winsock2.h", "send"),
    ("ws2_32", "winsock2.h", "recv"),
    ("ws2_32", "winsock2.h", "gethostbyname"),
]

# Imports of ordinary command-line and window programs.
PLAIN_IMPORTS = [
    ("kernel32", "windows.h", "GetStdHandle"),
    ("kernel32", "windows.h", "WriteFile"),
    ("kernel32", "windows.h", "ReadFile"),
    ("kernel32", "windows.h", "CreateFileW"),
    ("kernel32", "windows.h", "CloseHandle"),
    ("kernel32", "windows.h", "GetFileSizeEx"),
    ("kernel32", "windows.h", "GetCommandLineW"),
    ("kernel32", "windows.h", "GetModuleFileNameW"),
    ("kernel32", "windows.h", "GetLastError"),
    ("kernel32", "windows.h", "FormatMessageW"),
    ("kernel32", "windows.h", "HeapAlloc"),
    ("kernel32", "windows.h", "HeapFree"),
    ("kernel32", "windows.h", "GetProcessHeap"),
    ("kernel32", "windows.h", "GetSystemTimeAsFileTime"),
    ("kernel32", "windows.h", "FindFirstFileW"),
    ("kernel32", "windows.h", "FindNextFileW"),
    ("kernel32", "windows.h", "FindClose"),
    ("kernel32", "windows.h", "CreateDirectoryW"),
    ("kernel32", "windows.h", "GetEnvironmentVariableW"),
    ("kernel32", "windows.h", "MultiByteToWideChar"),
    ("kernel32", "windows.h", "WideCharToMultiByte"),
    ("kernel32", "windows.h", "SetConsoleTextAttribute"),
    ("kernel32", "windows.h", "GetConsoleMode"),
    ("kernel32", "windows.h", "GetLocalTime"),
    ("kernel32", "windows.h", "Sleep"),
    ("user32", "windows.h", "MessageBoxW"),
    ("user32", "windows.h", "RegisterClassExW"),
    ("user32", "windows.h", "CreateWindowExW"),
    ("user32", "windows.h", "DefWindowProcW"),
    ("user32", "windows.h", "GetMessageW"),
    ("user32", "windows.h", "DispatchMessageW"),
    ("user32", "windows.h", "LoadCursorW"),
    ("gdi32", "windows.h", "CreateFontW"),
    ("gdi32", "windows.h", "SelectObject"),
    ("gdi32", "windows.h", "TextOutW"),
    ("comdlg32", "commdlg.h", "GetOpenFileNameW"),
    ("shell32", "shellapi.h", "CommandLineToArgvW"),
    ("version", "winver.h", "GetFileVersionInfoW"),
]

SUSPICIOUS_STRINGS = [
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
    "SYSTEM\\CurrentControlSet\\Services",
    "cmd.exe /c ",
    "cmd.exe /c del /f /q %s",
    "powershell.exe -nop -w hidden -enc ",
    "vssadmin.exe delete shadows /all /quiet",
    "bcdedit /set {default} recoveryenabled no",
    "schtasks /create /sc minute /mo 5 /tn ",
    "reg add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v ",
    "\\\\.\\PhysicalDrive0",
    "SeDebugPrivilege",
    "explorer.exe",
    "svchost.exe",
    "lsass.exe",
    "%APPDATA%\\Microsoft\\svchost.exe",
    "%TEMP%\\update.exe",
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
    "Your files have been encrypted",
    "HOW_TO_DECRYPT.txt",
    "keylog.txt",
    "[ENTER]",
    "[BACKSPACE]",
    "Global\\MsWinZonesCacheCounterMutexA",
    "ReflectiveLoader",
    "NtUnmapViewOfSection",
    "VirtualAllocEx",
    "WriteProcessMemory",
    "CreateRemoteThread",
    "IsDebuggerPresent",
    "SbieDll.dll",
    "VBoxService.exe",
    "vmtoolsd.exe",
    "wireshark.exe",
    "POST /gate.php HTTP/1.1",
    "GET /config.bin HTTP/1.1",
    "password",
    "botid=%s&os=%s",
]

PLAIN_STRINGS = [
    "Usage: %s [options] FILE...",
    "  -h, --help     show this help and exit",
    "  -v, --version  show the version and exit",
    "  -o FILE        write the output to FILE",
    "Copyright (C) 2019 The Example Project contributors",
    "This program is free software; see the license for details.",
    "cannot open '%s': %s",
    "out of memory",
    "invalid option -- '%c'",
    "Settings",
    "Open File",
    "All Files (*.*)",
    "Text Files (*.txt)",
    "version %d.%d.%d",
    "Ready",
    "Done.",
    "MainWindowClass",
    "Segoe UI",
    "config.ini",
    "%Y-%m-%d %H:%M:%S",
    "UTF-8",
    "error: %s",
    "warning: %s",
    "https://www.example.org/docs/",
    "Press any key to continue . . .",
]

# "UPX0" is kept for the uninitialised section.
PACKER_SECTION_NAMES = [
    "UPX1", "UPX2", ".upx", ".aspack", ".adata", ".packed", ".themida",
    ".vmp0", ".vmp1", ".enigma1", ".petite", ".nsp0", ".nsp1", ".MPRESS1",
    ".MPRESS2", ".mew", ".yP", ".sdata", ".text1", ".crypt", ".enc",
]

# Assembler section flags: data (d), writable (w), code (x), read-only (r).
PACKER_SECTION_FLAGS = ["wx", "dwx", "dw", "dr", "x"]

# None of these may be declared by the Windows headers with another type.
EXPORT_NAMES = [
    "ReflectiveLoader", "ServiceMain", "RunDLL", "Launch", "Execute",
    "Install", "Run", "StartW", "Update", "Entry",
]

PLAIN_EXPORT_NAMES = [
    "plugin_init", "plugin_version", "compress_buffer", "decompress_buffer",
    "open_archive", "close_archive", "read_entry", "GetPluginInfo",
]


def c_string(text):
    out = []
    for ch in text:
        if ch in '\\"':
            out.append("\\" + ch)
        elif 32 <= ord(ch) < 127:
            out.append(ch)
        else:
            out.append("\\x%02x" % ord(ch))
    return '"' + "".join(out) + '"'


def random_host(rng):
    if rng.random() < 0.4:
        # Documentation address ranges: reachable by nobody.
        prefix = rng.choice(["192.0.2", "198.51.100", "203.0.113"])
        return "%s.%d" % (prefix, rng.randint(1, 254))
    label = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(rng.randint(5, 14)))
    return label + "." + rng.choice(["invalid", "example", "test", "example.com", "example.net"])


def random_url(rng):
    path = rng.choice(["gate.php", "panel/upload.php", "payload.bin", "update/stage2.dll",
                       "c2/beacon", "files/invoice.exe", "img/logo.png", "api/v2/task"])
    scheme = rng.choice(["http", "http", "https", "ftp"])
    port = rng.choice(["", "", ":8080", ":443", ":4444"])
    return "%s://%s%s/%s" % (scheme, random_host(rng), port, path)


def malicious_plan(rng, arch):
    kind = rng.choices(["console", "gui", "dll"], weights=[3, 4, 3])[0]
    imports = rng.sample(SUSPICIOUS_IMPORTS, rng.randint(3, 16))
    if rng.random() < 0.5:
        imports += rng.sample(PLAIN_IMPORTS, rng.randint(1, 6))
    strings = rng.sample(SUSPICIOUS_STRINGS, rng.randint(2, 12))
    strings += [random_url(rng) for _ in range(rng.randint(0, 4))]
    if rng.random() < 0.3:
        strings.append("powershell -enc " + base64.b64encode(rng.randbytes(rng.randint(24, 120))).decode())
    wide = rng.random() < 0.4
    sections = []
    for name in rng.sample(PACKER_SECTION_NAMES, rng.choices([0, 1, 2, 3], weights=[2, 4, 3, 1])[0]):
        size = rng.choice([rng.randint(512, 8192), rng.randint(8192, 65536), rng.randint(65536, 300000)])
        content = rng.choice(["random", "random", "xor"])
        sections.append((name, rng.choice(PACKER_SECTION_FLAGS), size, content))
    bss = rng.choice([0, 0, 0x10000, 0x40000, 0x100000]) if rng.random() < 0.5 else 0
    overlay = rng.choices(["none", "random", "xor-pe", "base64", "zeros"], weights=[4, 3, 2, 1, 1])[0]
    return {
        "family": "malicious",
        "arch": arch,
        "kind": kind,
        "imports": imports,
        "strings": strings,
        "wide": wide,
        "sections": sections,
        "bss": bss,
        "overlay": overlay,
        "overlay_size": rng.randint(512, 400000),
        "exports": rng.sample(EXPORT_NAMES, rng.randint(1, 4)) if kind == "dll" else [],
        "strip": rng.random() < 0.6,
        "optimise": rng.choice(["-O0", "-O2", "-Os"]),
        "timestamp": rng.choice([0, 0x2A425E19, rng.randint(946684800, 1735689600),
                                 rng.randint(1893456000, 2208988800), rng.randint(1, 0xFFFFFFFF)]),
        "blob_seed": rng.getrandbits(64),
    }


def plain_plan(rng, arch):
    kind = rng.choices(["console", "gui", "dll"], weights=[4, 3, 3])[0]
    imports = rng.sample(PLAIN_IMPORTS, rng.randint(3, 20))
    strings = rng.sample(PLAIN_STRINGS, rng.randint(2, 14))
    sections = []
    if rng.random() < 0.25:
        # Lookup tables: large, but of low entropy.
        sections.append((rng.choice([".tables", ".data1", ".rodata"]), "dr", rng.randint(1024, 65536), "table"))
    return {
        "family": "plain",
        "arch": arch,
        "kind": kind,
        "imports": imports,
        "strings": strings,
        "wide": rng.random() < 0.5,
        "sections": sections,
        "bss": rng.choice([0, 0, 0, 0x2000]),
        "overlay": rng.choices(["none", "zeros"], weights=[9, 1])[0],
        "overlay_size": rng.randint(16, 4096),
        "exports": rng.sample(PLAIN_EXPORT_NAMES, rng.randint(1, 5)) if kind == "dll" else [],
        "strip": rng.random() < 0.7,
        "optimise": rng.choice(["-O0", "-O2", "-Os"]),
        "timestamp": rng.choice([0, rng.randint(1420070400, 1735689600)]),
        "blob_seed": rng.getrandbits(64),
    }


def section_bytes(rng, size, content):
    if content == "random":
        return rng.randbytes(size)
    if content == "xor":
        # A repeating-key "encryption" of text-like bytes: high entropy but not uniform.
        key = rng.randbytes(rng.choice([1, 4, 16]))
        plain = (b"This program cannot be run in DOS mode.\r\n" + rng.randbytes(64)) * (size // 105 + 1)
        return bytes(b ^ key[i % len(key)] for i, b in enumerate(plain[:size]))
    # "table": small repeating values.
    return bytes((i * 7 // 5) % 17 for i in range(size))


def overlay_bytes(rng, kind, size):
    if kind == "random":
        return rng.randbytes(size)
    if kind == "xor-pe":
        key = rng.randbytes(4)
        fake = b"MZ\x90\x00\x03\x00\x00\x00\x04\x00" + b"\x00" * 50 + b"\x80\x00\x00\x00" + rng.randbytes(size)
        return bytes(b ^ key[i % 4] for i, b in enumerate(fake[:size]))
    if kind == "base64":
        return base64.b64encode(rng.randbytes(size * 3 // 4))
    if kind == "zeros":
        return b"\x00" * size
    return b""


def write_source(plan, workdir):
    rng = random.Random(plan["blob_seed"])
    headers = sorted({"windows.h"} | {h for _, h, _ in plan["imports"]},
                     key=lambda h: (h != "winsock2.h", h != "windows.h", h))
    # The lean Windows headers cut the compile time by a third; what they leave
    # out is included by name.
    lines = ["#define WIN32_LEAN_AND_MEAN"] + ["#include <%s>" % h for h in headers]
    lines.append("__attribute__((used)) static const void *const keep_imports[] = {")
    for _, _, name in plan["imports"]:
        lines.append("  (const void *)&%s," % name)
    lines.append("};")
    for i, text in enumerate(plan["strings"]):
        if plan["wide"] and i % 2:
            lines.append("__attribute__((used)) static const wchar_t str%d[] = L%s;" % (i, c_string(text)))
        else:
            lines.append("__attribute__((used)) static const char str%d[] = %s;" % (i, c_string(text)))
    asm = []
    for i, (name, flags, size, content) in enumerate(plan["sections"]):
        with open(os.path.join(workdir, "blob%d.bin" % i), "wb") as f:
            f.write(section_bytes(rng, size, content))
        asm.append('.section %s,\\"%s\\"\\n.incbin \\"blob%d.bin\\"\\n' % (name, flags, i))
    if plan["bss"]:
        name = "UPX0" if plan["family"] == "malicious" else ".bss2"
        asm.append('.section %s,\\"bw\\"\\n.space %d\\n' % (name, plan["bss"]))
    if asm:
        lines.append('__asm__("%s.text\\n");' % "".join(asm))
    if plan["kind"] == "dll":
        lines.append("BOOL WINAPI DllMain(HINSTANCE h, DWORD r, LPVOID p) { (void)h; (void)r; (void)p; return TRUE; }")
        for name in plan["exports"]:
            lines.append("__declspec(dllexport) int %s(void) { return 0; }" % name)
    elif plan["kind"] == "gui":
        lines.append("int WINAPI WinMain(HINSTANCE h, HINSTANCE p, LPSTR c, int s) "
                     "{ (void)h; (void)p; (void)c; (void)s; return 0; }")
    else:
        lines.append("int main(void) { return 0; }")
    with open(os.path.join(workdir, "s.c"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return rng


def set_timestamp(data, stamp):
    if len(data) < 0x40:
        return data
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 12 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        return data
    return data[:pe + 8] + struct.pack("<I", stamp) + data[pe + 12:]


def build_one(plan, out_path):
    with tempfile.TemporaryDirectory(prefix="veldrin-sample-") as workdir:
        rng = write_source(plan, workdir)
        out_name = "s.dll" if plan["kind"] == "dll" else "s.exe"
        cmd = [COMPILERS[plan["arch"]], plan["optimise"], "-w", "-Wl,--no-insert-timestamp"]
        if plan["strip"]:
            cmd.append("-s")
        cmd += {"dll": ["-shared"], "gui": ["-mwindows"], "console": ["-mconsole"]}[plan["kind"]]
        cmd += ["-o", out_name, "s.c"]
        cmd += ["-l" + lib for lib in sorted({lib for lib, _, _ in plan["imports"]})]
        result = subprocess.run(cmd, cwd=workdir, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("building %s failed:\n%s" % (out_path, result.stderr))
        with open(os.path.join(workdir, out_name), "rb") as f:
            data = f.read()
    data = set_timestamp(data, plan["timestamp"])
    data += overlay_bytes(rng, plan["overlay"], plan["overlay_size"])
    tmp = out_path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out_path)


def compiler_versions(arches):
    rows = []
    for arch in arches:
        cc = COMPILERS[arch]
        version = subprocess.run([cc, "-dumpfullversion"], capture_output=True, text=True).stdout.strip()
        ld = subprocess.run([cc, "-print-prog-name=ld"], capture_output=True, text=True).stdout.strip()
        ld_version = subprocess.run([ld, "--version"], capture_output=True, text=True).stdout.splitlines()[0]
        packages = subprocess.run(["dpkg-query", "-W", "-f", "${Package}=${Version} "] + TOOLCHAIN_PACKAGES[arch],
                                  capture_output=True, text=True).stdout.strip()
        rows.append("%s\t%s\t%s\t%s" % (cc, version, ld_version, packages))
    return rows


def generate(args):
    # Both compilers are required: a corpus without the 32-bit samples would
    # silently train another model.
    arches = ["x86_64", "i686"]
    for arch in arches:
        if not shutil.which(COMPILERS[arch]):
            sys.exit("corpus: %s is needed to build the samples (Debian package %s)"
                     % (COMPILERS[arch], COMPILER_PACKAGES[arch]))
    tools = ["compiler\tversion\tlinker\tpackages"] + compiler_versions(arches)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus_samples.py"), "rb") as f:
        script_hash = hashlib.sha256(f.read()).hexdigest()
    stamp_text = "\n".join(tools + ["seed\t%d" % SEED, "script\t%s" % script_hash]) + "\n"

    stamp_path = os.path.join(args.out, "stamp")
    if args.only:
        # A few named samples for tests, e.g. "malicious/x86_64-000.exe":
        # every plan is still drawn in order, so each comes out identical to
        # the corpus's copy.
        stamp_path = None
    if stamp_path and os.path.exists(stamp_path) and open(stamp_path).read() == stamp_text:
        print("[corpus] built samples: up to date", file=sys.stderr)
    else:
        if stamp_path:
            shutil.rmtree(args.out, ignore_errors=True)
        jobs = []
        for family, counts, make_plan in (("malicious", MALICIOUS_PER_ARCH, malicious_plan),
                                           ("plain", PLAIN_PER_ARCH, plain_plan)):
            os.makedirs(os.path.join(args.out, family), exist_ok=True)
            for arch in ("x86_64", "i686"):
                # Each (family, arch) stream has its own generator, so the
                # counts of one stream never shift the samples of another.
                rng = random.Random("%d/%s/%s" % (SEED, family, arch))
                for i in range(counts[arch]):
                    plan = make_plan(rng, arch)
                    ext = "dll" if plan["kind"] == "dll" else "exe"
                    jobs.append((plan, os.path.join(args.out, family, "%s-%03d.%s" % (arch, i, ext))))
        if args.only:
            wanted = set(args.only)
            jobs = [(plan, path) for plan, path in jobs
                    if os.path.relpath(path, args.out).replace(os.sep, "/") in wanted]
        print("[corpus] building %d samples" % len(jobs), file=sys.stderr)
        with concurrent.futures.ThreadPoolExecutor(max_workers=BUILD_JOBS) as pool:
            for future in [pool.submit(build_one, plan, path) for plan, path in jobs]:
                future.result()
        if stamp_path:
            with open(stamp_path, "w") as f:
                f.write(stamp_text)
    with open(args.tools, "w") as f:
        f.write("\n".join(tools) + "\n")


def sorted_files(root):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in filenames:
            path = os.path.join(dirpath, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    return sorted(found)


def is_candidate(path):
    size = os.path.getsize(path)
    if size < MIN_FILE_SIZE or size > MAX_FILE_SIZE:
        return False
    with open(path, "rb") as f:
        return f.read(2) == b"MZ"


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def assemble(args):
    corpus = args.corpus
    sources = [(pkg, "benign", os.path.join(corpus, "unpacked", pkg)) for pkg in args.benign]
    sources.append(("generated-plain", "benign", os.path.join(corpus, "generated", "plain")))
    sources += [(pkg, "malicious", os.path.join(corpus, "unpacked", pkg)) for pkg in args.malicious]
    sources.append(("generated-malicious", "malicious", os.path.join(corpus, "generated", "malicious")))

    entries = {}   # sha256 -> [label, source, relative path, absolute path]
    conflicts = set()
    for source, label, root in sources:
        for path in sorted_files(root):
            if not is_candidate(path):
                continue
            digest = sha256_file(path)
            if digest in entries:
                if entries[digest][0] != label:
                    conflicts.add(digest)
                continue
            entries[digest] = [label, source, os.path.relpath(path, root), path]
    for digest in conflicts:
        print("[corpus] dropped %s: found under both labels" % digest, file=sys.stderr)
        del entries[digest]

    for label in ("benign", "malicious"):
        folder = os.path.join(corpus, label)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    for digest in sorted(entries):
        label, _, _, path = entries[digest]
        dest = os.path.join(corpus, label, digest)
        try:
            os.link(path, dest)
        except OSError:
            shutil.copyfile(path, dest)

    with open(os.path.join(corpus, "manifest.tsv"), "w") as f:
        f.write("sha256\tlabel\tsource\tpath\n")
        for digest in sorted(entries, key=lambda d: (entries[d][0], entries[d][1], entries[d][2])):
            label, source, rel, _ = entries[digest]
            f.write("%s\t%s\t%s\t%s\n" % (digest, label, source, rel))

    print("[corpus] %s" % corpus)
    for label in ("benign", "malicious"):
        per_source = {}
        for entry in entries.values():
            if entry[0] == label:
                per_source[entry[1]] = per_source.get(entry[1], 0) + 1
        print("%-10s %5d" % (label, sum(per_source.values())))
        for source in sorted(per_source):
            print("    %-40s %5d" % (source, per_source[source]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    gen = sub.add_parser("generate")
    gen.add_argument("--out", required=True)
    gen.add_argument("--tools", required=True)
    gen.add_argument("--only", nargs="+", help="build just these samples (family/name), without the stamp")
    asm = sub.add_parser("assemble")
    asm.add_argument("--corpus", required=True)
    asm.add_argument("--benign", nargs="+", required=True)
    asm.add_argument("--malicious", nargs="+", required=True)
    args = parser.parse_args()
    generate(args) if args.command == "generate" else assemble(args)


if __name__ == "__main__":
    main()
