/*
 * Checks, row by row, which command lines the nginx helpers classify as a master and which as a
 * worker, across case, spacing, path and suffixed-binary variants.
 */
#include "nginx/ngx_instance.hpp"

#include <gtest/gtest.h>

namespace ostrel::nginx {
namespace {

TEST(NginxCommandLines, MasterAndWorkerPatterns) {
  struct Case {
    std::string_view cmdline;
    bool master;
    bool worker;
  };

  // Each row gives the expected answer of both predicates; a line may be neither, as the cache
  // manager, nginx-debug and empty rows show, but no row expects both.
  const Case cases[] = {
      {"nginx: master process /usr/sbin/nginx -g daemon on; master_process on;", true, false},
      {"nginx: master process /usr/sbin/nginx", true, false},
      {"/usr/sbin/nginx -c /etc/nginx/nginx.conf", true, false},
      {"nginx", true, false},
      {"nginx -g daemon off;", true, false},
      {"NGINX -t", true, false},
      {"nginx: master process nginx", false, false},
      {"nginx: worker process", false, true},
      {"NGINX: WORKER PROCESS   ", false, true},
      {"  nginx:  worker\tprocess", false, true},
      {"nginx: cache manager process", false, false},
      {"nginx-debug", false, false},
      {"/usr/sbin/nginx-debug -g daemon on;", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // Tags any failure with its command line, since every row fails at the same two expectations.
    SCOPED_TRACE(c.cmdline);
    EXPECT_EQ(IsMasterCmdline(c.cmdline), c.master);
    EXPECT_EQ(IsWorkerCmdline(c.cmdline), c.worker);
  }
}

} // namespace
} // namespace ostrel::nginx
