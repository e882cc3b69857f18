/* The baseline for fcgi_bench: a plain libfcgi responder with several threads blocked in
 * FCGX_Accept_r, answering every request the way Ostrel's catch-all route does (302 + Location,
 * no body), so both sides of the comparison move the same bytes through nginx.
 *
 * usage: fcgi_hello SOCKET [THREADS [SECONDS]]   (4 threads, 600 s by default)
 * The time limit only guards against a forgotten process; the benchmark stops it itself. */
#include <fcgiapp.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxThreads = 64 };

static int listenFd;

static void* serve(void* unused) {
  (void)unused;
  FCGX_Request req;
  FCGX_InitRequest(&req, listenFd, 0);
  while (FCGX_Accept_r(&req) >= 0) {
    FCGX_PutS("Status: 302 Found\r\nLocation: https://docs.invalid/api\r\n\r\n", req.out);
    FCGX_Finish_r(&req);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: %s SOCKET [THREADS [SECONDS]]\n", argv[0]);
    return 2;
  }
  int threads = argc > 2 ? atoi(argv[2]) : 4;
  const int seconds = argc > 3 ? atoi(argv[3]) : 600;
  if (threads < 1 || threads > kMaxThreads) {
    threads = 4;
  }
  unlink(argv[1]);
  FCGX_Init();
  listenFd = FCGX_OpenSocket(argv[1], 128);
  if (listenFd < 0) {
    perror("FCGX_OpenSocket");
    return 1;
  }
  /* nginx's workers run as www-data. */
  chmod(argv[1], 0666);
  pthread_t tids[kMaxThreads];
  for (int i = 0; i < threads; i++) {
    pthread_create(&tids[i], NULL, serve, NULL);
  }
  sleep((unsigned)seconds);
  unlink(argv[1]);
  _exit(0);
}
