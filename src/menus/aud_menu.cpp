// Audio menu: test tones, the alerter, the loopback path and the audio status.
#include <iterator>

#include "menu_keys.h"
#include "menus.h"

namespace {

const char* const kAudioLines[] = {
    "1.  Verify handset present and responding\n",
    "2.  Initialize analog\n",
    "3.  Generate 950Hz speaker tone\n",
    "4.  Generate 950Hz line output tone\n",
    "5.  Cancel tone\n",
    "6.  Enable audio loopback\n",
    "7.  Sound 4KHz alerter tone \n",
    "8.  Cancel alerter tone\n",
    "9.  Return audio status\n",
    "0.  Exit menu\n",
    "00. Quit\n",
};

// Payload bytes of the tone and alerter commands.
constexpr UINT8 kToneCancel = 0;
constexpr UINT8 kToneSpeaker = 1;
constexpr UINT8 kToneLineOutput = 2;
constexpr UINT8 kAlerterOff = 0;
constexpr UINT8 kAlerterOn = 1;

using C = Conversion;

const MenuKey kAudioKeys[] = {
    {'1', nullptr, nullptr, C::NONE, "Sending verify handset present command to handset\n", 0x01, nullptr, nullptr},
    {'2', nullptr, nullptr, C::NONE, "Sending initialize analog command to handset\n", 0x04, nullptr, nullptr},
    {'3', nullptr, nullptr, C::NONE, "Sending speaker tone generation command to handset\n", 0x1E,
     fixed_byte<kToneSpeaker>, nullptr},
    {'4', nullptr, nullptr, C::NONE, "Sending line output tone generation command to handset\n", 0x1E,
     fixed_byte<kToneLineOutput>, nullptr},
    {'5', nullptr, nullptr, C::NONE, "Sending cancel tone generation command to handset\n", 0x1E,
     fixed_byte<kToneCancel>, nullptr},
    {'6', nullptr, "Enter loopback (0=None, 1=Mic-Spk, 2=Mic-Line, 3=Line-Spk, 4=Line-Line): ", C::DEC,
     "Sending loopback setup command to handset\n", 0x1F, low_byte, nullptr},
    {'7', nullptr, nullptr, C::NONE, "Sending alerter tone generation command to handset\n", 0x20,
     fixed_byte<kAlerterOn>, nullptr},
    {'8', nullptr, nullptr, C::NONE, "Sending cancel alerter tone generation command to handset\n", 0x20,
     fixed_byte<kAlerterOff>, nullptr},
    {'9', nullptr, nullptr, C::NONE, "Sending return audio status command to handset\n", 0x21, nullptr, nullptr},
};

const SubMenu kAudioMenu = {AUDIO_MENU, display_audio_menu, kAudioKeys, std::size(kAudioKeys), nullptr, 0};

}  // namespace

void display_audio_menu() { draw_menu("Audio sub menu", kAudioLines, std::size(kAudioLines)); }

MENU_STATE_T handle_audio_keypress(signed char keypress) { return handle_sub_menu_key(kAudioMenu, keypress); }
