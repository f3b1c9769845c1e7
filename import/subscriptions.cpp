#include "import/url_fetch.h"
