// The HTML mail preview of the desktop window under the virtual display (see mail_preview.cpp).
#pragma once

#include <filesystem>

namespace tandrel::desktop::smoke {

// Stores two HTML mails in a new data directory, runs the desktop back end on it and drives the
// preview as a user; 0 when every step held, 1 otherwise (the reason on standard error), 2
// without GTK_SMOKE_OPENED, the file the stand-in URL opener appends each address to.
int run_mail_preview(const std::filesystem::path& data_dir,
                     const std::filesystem::path& screenshot);

}  // namespace tandrel::desktop::smoke
