// Engine failures worded for the user, in Chinese (GBK).
#pragma once

#include <string>

#include "store/jet/status.h"
#include "store/sql/sql_status.h"

namespace tivora::sql {

// The message for an engine Status about the file at `gbkPath`.
SqlStatus messageForEngine(const jet::Status& status, const std::string& gbkPath);

std::string missingFileMessage(const std::string& gbkPath);
std::string folderMessage(const std::string& gbkPath);

}  // namespace tivora::sql
