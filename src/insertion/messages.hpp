// The sentences insertion, capture and copy fail with.
#pragma once

namespace tellarine::insertion {

inline constexpr const char* kNotTrustedMessage =
    "Allow Accessibility access for Tellarine to insert text. You can copy the transcript.";
inline constexpr const char* kNoEditableFieldMessage =
    "Choose an editable text field in another app, or copy the transcript.";
inline constexpr const char* kFieldChangedMessage =
    "The original field or selection changed. You can copy the transcript.";
inline constexpr const char* kNotAcceptedMessage = "The app could not accept the text. You can copy the transcript.";
inline constexpr const char* kCopyFailedMessage = "The transcript could not be copied to the clipboard.";
inline constexpr const char* kDesktopUnreachableMessage = "Tellarine could not reach the macOS desktop.";

}  // namespace tellarine::insertion
