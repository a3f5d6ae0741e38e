#pragma once

#include "settingswindow/WinCardBrandBlock.h"

class Settings;
class WinCardSection;

// The Settings window's win-card section over what only the application
// holds: the win-card brand store. Main thread only.
namespace WinCardSectionWiring {

// The application's brand store as a brand block reaches it.
WinCardBrandSource brandStore();

// The "Win cards" section over the brand store and `settings`.
WinCardSection* makeSection(Settings& settings, QWidget* parent = nullptr);

} // namespace WinCardSectionWiring
