// Audio menu: test tones, the alerter, the loopback path and the audio status.
#include "menu_keys.h"
#include "menus.h"

namespace {

// UplinkPayload bytes of the tone and alerter commands.
constexpr UINT8 kToneCancel = 0;
constexpr UINT8 kToneSpeaker = 1;
constexpr UINT8 kToneLineOutput = 2;
constexpr UINT8 kAlerterOff = 0;
constexpr UINT8 kAlerterOn = 1;

constexpr MenuRow kAudioRows[] = {
    kVerifyRow,
    kInitAnalogRow,
    key('3', "Generate 950Hz speaker tone")
        .says("Sending speaker tone generation command to handset\n")
        .sends(0x1E, fixed_byte<kToneSpeaker>),
    key('4', "Generate 950Hz line output tone")
        .says("Sending line output tone generation command to handset\n")
        .sends(0x1E, fixed_byte<kToneLineOutput>),
    key('5', "Cancel tone")
        .says("Sending cancel tone generation command to handset\n")
        .sends(0x1E, fixed_byte<kToneCancel>),
    key('6', "Enable audio loopback")
        .asks("Enter loopback (0=None, 1=Mic-Spk, 2=Mic-Line, 3=Line-Spk, 4=Line-Line): ", Conversion::DEC)
        .says("Sending loopback setup command to handset\n")
        .sends(0x1F, low_byte),
    key('7', "Sound 4KHz alerter tone ")  // the space before the line's end is on screen
        .says("Sending alerter tone generation command to handset\n")
        .sends(0x20, fixed_byte<kAlerterOn>),
    key('8', "Cancel alerter tone")
        .says("Sending cancel alerter tone generation command to handset\n")
        .sends(0x20, fixed_byte<kAlerterOff>),
    key('9', "Return audio status").says("Sending return audio status command to handset\n").sends(0x21),
};

}  // namespace

constexpr Menu kAudioMenu(AUDIO_MENU, "Audio sub menu", kAudioRows);

void display_audio_menu() { draw_menu(kAudioMenu); }

MENU_STATE_T handle_audio_keypress(signed char keypress) { return handle_menu_key(kAudioMenu, keypress); }
