// Screenshots onto a USB stick: the first removable drive (not A: or B:), a
// "ScreenShots" folder on it and one JPEG file per picture, named by the
// local time. Called on the main loop thread by the HID dispatchers, which
// tell the mainboard the outcome; the loop waits while a picture is taken.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/drives.h"

namespace actions {

// The first root among roots ("C:\", "E:\", ...; at most 26 are looked at)
// that typeOf reports as removable and that is not A:\ or B:\ (the floppy
// letters); empty text when there is none.
std::string ChooseRemovableDrive(const std::vector<std::string>& roots,
                                 const std::function<platform::drives::DriveType(const std::string&)>& typeOf);

// "<root>ScreenShots", the folder the pictures go into ("E:\ScreenShots").
std::string ScreenshotFolder(const std::string& root);

// "<folder>\<%Y-%m-%d-%H-%M-%S>.jpg" for the local time given.
std::string ScreenshotFileName(const std::string& folder, const platform::clock::LocalTime& at);

// The root of the drive the pictures go to, or empty text when the system has
// no removable drive (or its drive list cannot be read).
std::string FindRemovableDrive();

// The full path of the next picture, its folder made when missing (without
// changing the current directory); empty text, and nothing touched, when
// there is no removable drive. Two calls in the same second give one name.
std::string MakeScreenshotPath();

// Copies the primary screen into a JPEG file at path and logs
// "[截屏保存到：]: <path>" whether or not that worked. True when the file was
// written; a failure (no medium, a write-protected stick, no JPEG encoder, a
// full disk) is logged with its cause first.
bool CaptureScreenshot(const std::string& path);

}  // namespace actions
