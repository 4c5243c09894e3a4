// The bytes a terminal sends for the editing keys, for typing at prompts.
#pragma once

inline const char kLeft[] = "\x1b[D";
inline const char kRight[] = "\x1b[C";
inline const char kHome[] = "\x1b[H";
inline const char kEnd[] = "\x1b[F";
inline const char kDelete[] = "\x1b[3~";
inline const char kUp[] = "\x1b[A";
inline const char kDown[] = "\x1b[B";
