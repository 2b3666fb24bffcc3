#pragma once
// Whether a stream is a person's terminal rather than a file or a pipe: the console programs ask
// before they draw progress or put a question.
#include <cstdio>

bool IsTerminal(std::FILE* stream);
