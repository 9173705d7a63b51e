#pragma once

#include <QLocale>

namespace shell {

// Installs the toolkit's own translations (qtbase_xx from Qt's translations
// folder) for `locale` in the application, so that its buttons and menus
// ("Show Details...", "Copy") speak the user's language, as the system's
// error texts already do. Our own texts are not translated. Returns whether
// a translation was found; none (English, or the package not installed)
// leaves the toolkit in English. A later call replaces the earlier one.
bool InstallToolkitTranslations(const QLocale& locale = QLocale());

}  // namespace shell
