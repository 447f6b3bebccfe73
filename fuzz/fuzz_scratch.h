// A scratch directory each fuzz target makes once and works in, and the
// few file chores the targets share.
#pragma once

#include <string>
#include <string_view>

// A fresh directory under $TMPDIR (or /tmp), removed when the process exits
// normally. Returns its absolute path; ends the process when it cannot be made.
std::string MakeFuzzScratchDir();

// The targets work inside their scratch directory, but libFuzzer writes a
// crashing input under "./" unless told otherwise: without an
// -artifact_prefix of its own the command line gets the starting directory
// as one, so that the input outlives the scratch directory.
void KeepArtifactsInStartDirectory(int* argc, char*** argv);

// The working directory for a run over the scratch files, and back.
void EnterDirectory(const std::string& path);
void LeaveDirectory();

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);
bool PathExists(const std::string& path);

// Removes everything inside the directory, keeping the directory.
void EmptyDirectory(const std::string& path);

// A broken promise found by a target: printed, then abort() so that the
// fuzzer keeps the input as a crash.
[[noreturn]] void FuzzFailure(const std::string& what);
