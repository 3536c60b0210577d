// The main window with a simulated VCI, in both languages.
#pragma once

#include <QString>

namespace KorvainGallery {

// Writes window_zh_status.png and window_en_status.png into `out`; -1 when the
// window did not show the VCI or a picture could not be written.
int renderMainWindow(const QString& out);

}  // namespace KorvainGallery
