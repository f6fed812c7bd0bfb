#ifndef TARNWICK_PROMPTTABLE_H
#define TARNWICK_PROMPTTABLE_H

// The built-in voice prompts: each one a voice file under
// ":/tarnwickresources/dvfiles/", made at build time by tarnwick-makeprompts.

namespace prompts {

struct Prompt
{
    const char *name;   // file name without ".sembra"
    const char *text;   // the 20-character text message it carries
};

inline constexpr Prompt kPrompts[] = {
    {"ruxa-id", "Ruxa access point   "},
    {"alreadylinked", "Already linked      "},
    {"gatewayunknown", "Gateway unknown     "},
    {"alreadyunlinked", "Already unlinked    "},
    {"remotesystemlinked", "Remote system linked"},
    {"remotesystemlinkedro", "Linked, receive only"},
    {"remotesystemunlinked", "Unlinked            "},
    {"reflectorunavailable", "Reflector unavail.  "},
    {"remotesystembusy", "Remote system busy  "},
};
inline constexpr int kPromptCount = sizeof kPrompts / sizeof kPrompts[0];

// Voice records after the header of each prompt: 2.7 s.
inline constexpr int kVoiceRecords = 135;
// MY of the recorded header; every prompt is played under the station header.
inline constexpr char kRecordedCallsign[] = "TARNWICK";

} // namespace prompts

#endif
