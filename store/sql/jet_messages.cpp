/*
 * Turns engine statuses and path problems into Chinese messages, most engine failures paired with
 * an explicit StoreErrorCode. messageForEngine picks the wording from the status code and, for I/O
 * errors alone, asks ioErrorCode to sort the system's error number. Each UTF-8 piece goes through
 * gbkFromUtf8 before joining, so a message never mixes encodings.
 */
#include "store/sql/jet_messages.h"

#include <cerrno>

#include "common/gbk.h"
#include "common/text_rules.h"

namespace tivora::sql {

namespace {
std::string quoted(const std::string& path) { return gbkFromUtf8("“" + path + "”"); }
}  // namespace

std::string missingFileMessage(const std::string& path) {
  return gbkFromUtf8("找不到文件") + quoted(path) + gbkFromUtf8("。");
}

std::string folderMessage(const std::string& path) {
  return quoted(path) + gbkFromUtf8("是一个文件夹，不是数据库文件。");
}

namespace {
// Quota and file-size limits count as a full disk, since in each case the file cannot grow. A
// number not listed, 0 included, gives Other.
StoreErrorCode ioErrorCode(int osError) {
  switch (osError) {
    case EACCES:
    case EPERM:
    case EROFS: return StoreErrorCode::ReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return StoreErrorCode::DiskFull;
    default: return StoreErrorCode::Other;
  }
}
}  // namespace

SqlStatus messageForEngine(const jet::Status& status, const std::string& path) {
  using jet::StatusCode;
  // The engine's own detail is English; it follows in brackets for whoever
  // reports the problem.
  const std::string detail = status.detail().empty() ? std::string() : " (" + gbkFromUtf8(status.detail()) + ")";
  switch (status.code()) {
    case StatusCode::Ok: return {};
    case StatusCode::NotFound: return SqlStatus::fail(StoreErrorCode::NotFound, gbkFromUtf8("找不到所需的对象") + detail + gbkFromUtf8("。"));
    case StatusCode::Corruption: {
      std::string where;
      // The page is named only when the status carries one: page 12 adds "（第 12 页）" right after
      // "已损坏".
      if (status.page()) where = gbkFromUtf8("（第 ") + formatInteger(*status.page()) + gbkFromUtf8(" 页）");
      return SqlStatus::fail(StoreErrorCode::Damaged, gbkFromUtf8("数据库文件") + quoted(path) + gbkFromUtf8("已损坏") + where +
                             gbkFromUtf8("，无法使用。请换用备份或修复该文件。") + detail);
    }
    case StatusCode::IOError:
      return SqlStatus::fail(ioErrorCode(status.osError()), gbkFromUtf8("读写数据库文件") + quoted(path) + gbkFromUtf8("时出错。") + detail);
    case StatusCode::NotJet4:
      return SqlStatus::fail(StoreErrorCode::NotJet4, quoted(path) +
                             gbkFromUtf8("不是 Jet 4（Access 2000-2003）数据库文件，无法识别其格式。") + detail);
    // Shares its code with an unrecognised format, so only the text tells the two apart.
    case StatusCode::Encrypted:
      return SqlStatus::fail(StoreErrorCode::NotJet4, gbkFromUtf8("数据库文件") + quoted(path) + gbkFromUtf8("已加密，无法打开。") + detail);
    case StatusCode::Locked:
      return SqlStatus::fail(StoreErrorCode::Locked, gbkFromUtf8("数据库文件") + quoted(path) +
                             gbkFromUtf8("正被另一个程序使用（已被锁定），无法打开。") + detail);
    case StatusCode::InvalidArgument:
      return SqlStatus::fail(StoreErrorCode::Constraint, gbkFromUtf8("数据库操作的参数无效。") + detail);
    case StatusCode::NotSupported:
      // No code is given here or in the last return, so the one-argument fail chooses it.
      return SqlStatus::fail(gbkFromUtf8("数据库引擎不支持此操作。") + detail);
  }
  // Reached only by a status code that has no case above.
  return SqlStatus::fail(gbkFromUtf8("数据库出错。") + detail);
}

}  // namespace tivora::sql
