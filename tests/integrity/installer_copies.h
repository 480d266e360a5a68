// Copies of Installer.exe started end to end, each from a folder of its own:
// a copy either opens its window or refuses to start with the data box,
// before any window and without writing anything. Shared by the rows of
// damaged copies and of copies changed behind a fresh seal.
#pragma once
#include <stddef.h>

#include <string>

enum CopyOutcome { CopyOpens, CopyRefused };

// Writes `bytes` as Installer.exe into a new folder copyN under `root`; the
// copy's path, or empty when the folder or the file could not be made.
std::string PlaceInstallerCopy(const std::string &root, int number, const std::string &bytes);

// Starts the copy at `path` and checks what a user sees. CopyOpens: the main
// window comes up, Esc ends it with exit code 0. CopyRefused: the box
// " Failed to read the source data." (caption " Error", no owner) with no
// window, and after OK exit code 23 and nothing beside the copy. Every miss
// is a failure of the calling test, which goes on with its next copy.
void RunInstallerCopy(const std::string &path, CopyOutcome outcome);

// The run's relay trace of MessageBoxA, MessageBoxW and CreateWindowExA: one
// data box for each refused copy, passed with the warning style (0x30) and no
// owner, and one main window for each copy that opened.
void ExpectRelayCalls(size_t refused, size_t opened);
