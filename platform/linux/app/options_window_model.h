/*
 * The options window's mappings between settings values and controls,
 * Qt-free: popup items of the access-control and codec settings, the
 * password length, the frame-rate labels, the recording size hint, the
 * recording-folder rule and the directory URL field's cleaning.
 *
 * Results: the mappings give an item index or a settings value (unknown
 * inputs map to the first item or the default value as noted).
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quor::app
{

/* Access-control popups: value 2 → item 1, 4 → item 2, any other → item 0;
 * item 1 → 2, item 2 → 4, any other → 1. */
int OruOptions_AccessItemForValue(int32_t value);
int32_t OruOptions_AccessValueForItem(int item);

/* Preferred codec: 2 (JPEG) → item 1, 3 (GFWX) → item 2, other → item 0
 * (automatic); back item 1 → 2, item 2 → 3, other → 0. */
int OruOptions_CodecItemForValue(int32_t value);
int32_t OruOptions_CodecValueForItem(int item);

/* Generated-password length: item = length − 3. */
inline int OruOptions_PasswordLengthItem(int32_t length) { return length - 3; }
inline int32_t OruOptions_PasswordLengthForItem(int item) { return item + 3; }

/* The three frame-rate labels' numbers: minimum, their middle rounded down,
 * maximum. */
std::array<int32_t, 3> OruOptions_FpsLabelValues(int32_t minimum, int32_t maximum);

/* The bytes a minute of recording takes at a bit rate in kbit/s (1000 bits
 * a second each), for the size hint (shown with the size formatter of the
 * transfer window, in binary units). */
uint64_t OruOptions_BytesPerMinute(uint32_t kbitPerSecond);
/* The same for a 1920 × 1080 recording at the slider values. */
uint64_t OruOptions_RecordingBytesPerMinute(uint32_t frameRate, uint32_t quality);
inline constexpr uint32_t kOruRecordingHintWidth = 1920;
inline constexpr uint32_t kOruRecordingHintHeight = 1080;

/* The recording folder is the default when it equals the temporary folder,
 * both compared whole after dropping one trailing "/" (a parent of the
 * temporary folder, or "/", is a folder of its own). */
bool OruOptions_IsDefaultRecordingPath(const std::string& path, const std::string& temp);
/* OK stores a folder field (recording, downloads, chat logs) unless it
 * shows the folder used by default (defaultFolder, compared as
 * OruOptions_IsDefaultRecordingPath compares) and the settings never held
 * one: a default shown is not the user's choice. */
bool OruOptions_ShouldStoreFolder(const std::string& path, const std::string& defaultFolder,
                                  bool settingPresent);

/* The directory URL field without any white space. */
std::string OruOptions_CleanUrl(const std::string& text);

} // namespace quor::app
