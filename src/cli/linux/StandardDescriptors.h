#pragma once

// A descriptor 0, 1 or 2 that the process was started without (`<&-`, some
// service managers) is the first one the next open takes: the stop pipe would
// become standard input and be read as the answer to a question, and a log or
// flash file would become standard output and take the progress lines. Each
// closed one is opened on /dev/null instead. Call first thing in main, before
// anything opens a file.
namespace standard_descriptors {

// False when a closed one could not be filled; the caller should not go on.
bool FillClosed();

} // namespace standard_descriptors
