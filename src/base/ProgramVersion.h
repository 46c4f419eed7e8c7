#pragma once

// The version both programs show: the project's, set by the build.
const char* ProgramVersion();
