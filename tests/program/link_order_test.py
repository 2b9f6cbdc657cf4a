"""The program's link order: WebKit's speech voice library is named first, so the dynamic linker
finds its own data tables at once, and moving it (and the speech libraries it brings) to the front
of the search list binds no symbol elsewhere than before, because none of them defines a name that
another library of the program defines. The program preloads the same voice library into the web
view's own processes (web content and network), whose search lists hold it too: there as well it
defines no name another of their libraries defines. The document readers' libraries are loaded
by corvane-extract alone, never by the program. Needs a build (release by default) and
binutils' nm.
Run: python3 -m unittest tests/program/link_order_test.py
(CORVANE_BINARY=build/asan/corvane for another build.)"""

import os
import re
import subprocess
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
PROGRAM = Path(os.environ.get("CORVANE_BINARY", ROOT / "build" / "release" / "corvane"))
SPEECH_PREFIX = "libflite"
VOICE = "libflite_cmu_time_awb.so.1"
SANITIZER_RUNTIME = re.compile(r"lib(asan|ubsan|tsan|lsan)\.so")
WEB_VIEW_PROCESSES = ("WebKitWebProcess", "WebKitNetworkProcess")


def search_list(program):
    """The loaded libraries in the order ldd reports them: the program's search list."""
    out = subprocess.run(["ldd", str(program)], capture_output=True, text=True, check=True).stdout
    found = []
    for line in out.splitlines():
        match = re.match(r"\s*(\S+) => (\S+) \(", line)
        if match:
            found.append((match.group(1), match.group(2)))
    return found


def defined_names(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                         check=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 3:
            names.add(fields[-1].split("@")[0])
    return names


def needed(program):
    out = subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True,
                         check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


@unittest.skipUnless(PROGRAM.exists(), f"no program at {PROGRAM}")
class SpeechVoiceFirst(unittest.TestCase):
    def setUp(self):
        self.libraries = search_list(PROGRAM)
        if not any(name == VOICE for name, _ in self.libraries):
            self.skipTest("this WebKit has no speech voice library")

    def test_the_voice_library_is_the_first_one_named(self):
        # A sanitizer's runtime must come first of all; the voice library comes right after it.
        named = [name for name in needed(PROGRAM) if not SANITIZER_RUNTIME.match(name)]
        self.assertEqual(named[0], VOICE)

    def test_no_speech_library_defines_a_name_of_another_library(self):
        speech = {path: defined_names(path) for name, path in self.libraries
                  if name.startswith(SPEECH_PREFIX)}
        clashes = []
        for name, path in self.libraries:
            if name.startswith(SPEECH_PREFIX):
                continue
            theirs = defined_names(path)
            for speech_path, ours in speech.items():
                clashes += [(name, Path(speech_path).name, symbol) for symbol in ours & theirs]
        self.assertEqual(clashes, [])


def clashes_with(voice_path, libraries):
    """(library, name) for each name the voice defines that another of `libraries` defines."""
    ours = defined_names(voice_path)
    return [(name, symbol) for name, path in libraries if path != voice_path
            for symbol in sorted(ours & defined_names(path))]


def web_view_process(program, name):
    """The web view's helper of that name, from the WebKit library the program loads."""
    for library, path in search_list(program):
        if library.startswith("libwebkit2gtk-"):
            version = re.match(r"libwebkit2gtk-([0-9.]+)\.so", library).group(1)
            helper = Path(path).resolve().parent / f"webkit2gtk-{version}" / name
            return helper if helper.exists() else None
    return None


@unittest.skipUnless(PROGRAM.exists(), f"no program at {PROGRAM}")
class SpeechVoicePreloadedInTheWebView(unittest.TestCase):
    def test_the_voice_defines_no_name_of_another_library_of_each_process(self):
        voice = [path for name, path in search_list(PROGRAM) if name == VOICE]
        if not voice:
            self.skipTest("this WebKit has no speech voice library")
        for process in WEB_VIEW_PROCESSES:
            with self.subTest(process=process):
                helper = web_view_process(PROGRAM, process)
                self.assertIsNotNone(helper, f"no {process} beside the program's WebKit")
                libraries = search_list(helper)
                # The preloaded file is the one the process would load anyway.
                self.assertIn(voice[0], [path for _, path in libraries])
                self.assertEqual(clashes_with(voice[0], libraries), [])


# Libraries that only the document reader (corvane-extract, a process of its own for each
# attachment) calls; the window's process must not load them at each start.
DOCUMENT_READER_LIBRARIES = ("libpoppler-cpp.so", "libfreexl.so")


@unittest.skipUnless(PROGRAM.exists(), f"no program at {PROGRAM}")
class DocumentReadersOnlyInTheirOwnProcess(unittest.TestCase):
    def test_the_program_loads_no_document_reader_library(self):
        extractor = PROGRAM.parent / "corvane-extract"
        self.assertTrue(extractor.exists(), f"no corvane-extract beside {PROGRAM}")
        for library in DOCUMENT_READER_LIBRARIES:
            with self.subTest(library=library):
                # The names are right only if the reader itself still needs them.
                self.assertTrue(any(name.startswith(library) for name in needed(extractor)))
                self.assertEqual([name for name, _ in search_list(PROGRAM)
                                  if name.startswith(library)], [])


if __name__ == "__main__":
    unittest.main()
