// Which page an opening of the settings window shows.
#pragma once

namespace tivora {

enum class SettingsPage : int { CheckPage = 1, ExportPage = 2, PlayerPage = 3, MaintenancePage = 4 };

}  // namespace tivora
