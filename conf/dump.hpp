// Text dumps of configuration records for the debug log.
#pragma once

#include "conf/config.hpp"

#include <string>

namespace ostrel::conf {

// A one-line form of a tenant with every field, for log lines that print the record.
std::string DumpValue(const Tenant& t);

} // namespace ostrel::conf
