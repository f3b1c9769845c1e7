// The connection text of the record layer: "key=value;" pairs, keys without
// regard to letter case, a value may be put in double quotes (needed when it
// holds a ";"). Only the Jet 4.0 provider is known.
#pragma once

#include <string>

namespace tivora {

struct ConnectionSettings {
  std::string dataSource;  // the file path, in the file system's own bytes
  std::string password;    // "Jet OLEDB:Database Password", empty when none
  bool readOnly = false;   // "Mode=Read": opened for reading only
};

// Parses `text` (GBK; the path in it is the file system's bytes, split only
// on ASCII delimiters that never occur inside a multibyte character). False
// with a message for the user in `error` (GBK) when the provider is missing
// or not "Microsoft.Jet.OLEDB.4.0", when there is no "Data Source", or when
// the text is malformed.
bool parseConnectionText(const std::string& text, ConnectionSettings* out, std::string* error);

// The text OpenAccessFile hands to the parser: "provider=Microsoft.Jet.OLEDB.4.0;"
// + ("Jet OLEDB:Database Password=" + password + ";" when one is given)
// + ("Mode=Read;" for reading only) + "Data Source=" + path.
std::string accessConnectionText(const std::string& path, const std::string& password, bool readOnly = false);

}  // namespace tivora
