// Text dumps of configuration records for the debug log.
#pragma once

#include <string>

#include "conf/config.hpp"

namespace ostrel::conf {

// A one-line form of a tenant with every field, for log lines that print the record.
std::string DumpValue(const Tenant& t);

}  // namespace ostrel::conf
