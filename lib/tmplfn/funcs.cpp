// The function library's full set of template functions.
#include "lib/tmplfn/funcs.hpp"

namespace ostrel::tmplfn {

tmpl::FuncMap TemplateFuncs() {
  tmpl::FuncMap m;
  addTextFuncs(m);
  addDataFuncs(m);
  return m;
}

} // namespace ostrel::tmplfn
