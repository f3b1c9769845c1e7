// The empty source database the program writes for new store and exchange
// files: a complete Jet 4 file built here, byte by byte.
//
// Page plan:
//   0      header (General sort order 1033)
//   1      free-page map (row 0) and the second, empty global map (row 1)
//   2..5   definitions of MSysObjects, MSysACEs, MSysQueries, MSysRelationships
//   6      usage maps of those four tables
//   7..13  their index roots (MSysObjects ParentIdName and Id, MSysACEs
//          ObjectId, MSysQueries ObjectIdAttribute, three of MSysRelationships)
//   14     MSysObjects rows: the three containers, MSysDb, the four system
//          tables and 电视直播源
//   15     MSysACEs rows
//   16     definition of 电视直播源
//   17     its usage maps: owned pages, free space, PrimaryKey, two per Memo
//   18     its PrimaryKey root (an empty leaf)
//   19     long-value page holding 电视直播源's column properties
//          (allow zero length, Unicode compression)
//
// 电视直播源: ID Long AutoNumber (PrimaryKey), 节目名称 Memo, 直播地址 Memo,
// 添加时间 Text(255), 检测信息 Text(255); Unicode compression on the four
// text columns, which carry sort order 2052. No rows.
//
// Thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/jet/status.h"

namespace tivora::jet {

inline constexpr char16_t kSourceTableName[] = u"电视直播源";
inline constexpr std::uint32_t kTemplateUserTdefPage = 16;

// The template's bytes. Identical for the same `creationDate` (an OLE date,
// days since 1899-12-30); a negative value means now.
std::vector<std::uint8_t> storeTemplateBytes(double creationDate = -1.0);

// Writes the template to `path` (UTF-8), replacing any file there, and
// syncs it. IOError with the system's reason on failure.
Status writeStoreTemplate(const std::string& path, double creationDate = -1.0);

// The OLE date of the current time.
double oleDateNow();

}  // namespace tivora::jet
