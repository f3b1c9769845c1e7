// Engine failures worded for the user, in Chinese (GBK).
#pragma once

#include <string>

#include "store/jet/status.h"
#include "store/sql/sql_status.h"

namespace tivora::sql {

// The message for an engine Status about the file at `path` (the file
// system's own bytes, UTF-8 here; turned into working text only for the
// message, a character GBK cannot hold shown as "?").
SqlStatus messageForEngine(const jet::Status& status, const std::string& path);

std::string missingFileMessage(const std::string& path);
std::string folderMessage(const std::string& path);

}  // namespace tivora::sql
