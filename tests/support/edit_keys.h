// The bytes a terminal sends for the editing keys, for typing at prompts.
#pragma once

inline const char kLeft[] = "\x1b[D";
inline const char kRight[] = "\x1b[C";
inline const char kHome[] = "\x1b[H";
inline const char kEnd[] = "\x1b[F";
inline const char kDelete[] = "\x1b[3~";
inline const char kUp[] = "\x1b[A";
inline const char kDown[] = "\x1b[B";
// A bracketed paste as the terminal sends it, around the pasted text.
inline const char kPasteStart[] = "\x1b[200~";
inline const char kPasteEnd[] = "\x1b[201~";
// What ft sends its terminal to turn bracketed paste on and off.
inline const char kPasteModeOn[] = "\x1b[?2004h";
inline const char kPasteModeOff[] = "\x1b[?2004l";
