/* A stand-in for the systemd manager on a test's private bus.
 *
 * usage: fake_systemd SECONDS UNIT...
 *   UNIT is NAME:LOADSTATE:ACTIVESTATE:SUBSTATE:MAINPID[:JOBID]
 *
 * Connects to the bus sd_bus_open_system() picks (DBUS_SYSTEM_BUS_ADDRESS), claims
 * org.freedesktop.systemd1 and serves:
 *   - Manager.ListUnitsByPatterns(as states, as patterns) -> a(ssssssouso), filtered the way
 *     systemd filters: a unit is listed when one of its load, active or sub states is among the
 *     states and its name matches one of the shell-style patterns (an empty list lets all pass);
 *     units come in command line order;
 *   - org.freedesktop.DBus.Properties.GetAll on each unit's object path, with the interfaces
 *     org.freedesktop.systemd1.Unit (Id, Description, LoadState, ActiveState, SubState, Names),
 *     org.freedesktop.systemd1.Service (Type, MainPID, ExecMainPID as "u"; 0 unless active) and
 *     test.Types, one property per D-Bus type so a client's reader can be checked.
 *
 * Like a daemon, it forks: the command returns once the name is claimed, after printing the
 * serving process's pid, so a test starts it with an ordinary run and later kills it by that pid.
 * It exits by itself after SECONDS, so a test that dies early leaves nothing running for long.
 * Unit object paths come from sd_bus_path_encode(), which makes this a check of the client's
 * own path encoding too. */
#define _GNU_SOURCE
#include <systemd/sd-bus.h>

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* One unit from the command line; id and the three states point into argv, while description,
   names, path and jobPath are allocated in parseUnit and kept for the life of the process. */
struct unit {
  char* id;
  char* description;
  char* load;
  char* active;
  char* sub;
  char* type;
  char** names;
  char* path;
  uint32_t mainPid;
  uint32_t jobId;
  char* jobPath;
};

/* Filled by main before the fork, then only read by the serving child through the method handler
   and the vtables. */
static struct unit* units;
static int nUnits;

/* test.Types: one value of every type the client reads, and some it does not. */
static char* typeStrings[] = {"a", "b c", NULL};

/* Backs the test.Types properties; the values sit at or past the edges of narrower types (200 for
   a byte, 65535, INT64_MIN, UINT64_MAX), so a reader of the wrong width or sign shows a different
   number. */
static struct typeValues {
  uint8_t byte;
  int boolean;
  int16_t int16;
  uint16_t uint16;
  int32_t int32;
  uint32_t uint32;
  int64_t int64;
  uint64_t uint64;
  double dbl;
  char* string;
  char* path;
  char* signature;
  char** strings;
} types = {200,
           1,
           -2,
           65535,
           -7,
           4294967295u,
           INT64_MIN,
           UINT64_MAX,
           2.5,
           "text",
           "/a/b_2ec",
           "a{sv}",
           typeStrings};

/* Returns 1 for a NULL or empty list, so an empty filter lets all pass; with glob set, entries are
   shell patterns with backslash literal ("ssh*" matches "sshd.service"), otherwise they must equal
   s. */
static int matches(char** list, const char* s, int glob) {
  if (list == NULL || list[0] == NULL) {
    return 1;
  }
  for (; *list != NULL; list++) {
    if (glob ? fnmatch(*list, s, FNM_NOESCAPE) == 0 : strcmp(*list, s) == 0) {
      return 1;
    }
  }
  return 0;
}

static void freeStrv(char** v) {
  for (char** p = v; p != NULL && *p != NULL; p++) {
    free(*p);
  }
  free(v);
}

/* Answers Manager.ListUnitsByPatterns; a negative return lets sd-bus send an error reply in place
   of this one. */
static int listUnitsByPatterns(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  char** states = NULL;
  char** patterns = NULL;
  sd_bus_message* reply = NULL;
  int r;
  (void)userdata;
  (void)error;
  /* The argument strings are read first; any failure here or later jumps to out with r negative,
     where everything taken so far is released. */
  if ((r = sd_bus_message_read_strv(m, &states)) < 0
      || (r = sd_bus_message_read_strv(m, &patterns)) < 0
      || (r = sd_bus_message_new_method_return(m, &reply)) < 0
      || (r = sd_bus_message_open_container(reply, 'a', "(ssssssouso)")) < 0) {
    goto out;
  }
  for (int i = 0; i < nUnits; i++) {
    const struct unit* u = &units[i];
    /* A unit is skipped unless one of its three states is in states and its id matches a pattern;
       states {"active"} with patterns {"*.service"} keeps a.service only if one of its states is
       "active". */
    if (!(matches(states, u->load, 0) || matches(states, u->active, 0)
          || matches(states, u->sub, 0))
        || !matches(patterns, u->id, 1)) {
      continue;
    }
    /* Fields follow systemd's list layout: id, description, load, active and sub states, an empty
       following unit, unit path, job id, job type ("start" only with a job) and job path. */
    r = sd_bus_message_append(reply,
                              "(ssssssouso)",
                              u->id,
                              u->description,
                              u->load,
                              u->active,
                              u->sub,
                              "",
                              u->path,
                              u->jobId,
                              u->jobId != 0 ? "start" : "",
                              u->jobPath);
    if (r < 0) {
      goto out;
    }
  }
  /* The array is closed and the reply sent here, so the handler returns sd_bus_send's result. */
  if ((r = sd_bus_message_close_container(reply)) >= 0) {
    r = sd_bus_send(NULL, reply, NULL);
  }
out:
  sd_bus_message_unref(reply);
  freeStrv(states);
  freeStrv(patterns);
  return r;
}

/* systemd reports no main process for a unit that is not running. */
static int getPid(sd_bus* bus,
                  const char* path,
                  const char* interface,
                  const char* property,
                  sd_bus_message* reply,
                  void* userdata,
                  sd_bus_error* error) {
  /* userdata is the unit passed when serviceVtable was registered on its path. */
  const struct unit* u = userdata;
  (void)bus;
  (void)path;
  (void)interface;
  (void)property;
  (void)error;
  /* Unit a:loaded:active:running:123 reports 123; the same unit with inactive reports 0. */
  return sd_bus_message_append(reply, "u", strcmp(u->active, "active") == 0 ? u->mainPid : 0u);
}

static int getPaths(sd_bus* bus,
                    const char* path,
                    const char* interface,
                    const char* property,
                    sd_bus_message* reply,
                    void* userdata,
                    sd_bus_error* error) {
  (void)bus;
  (void)path;
  (void)interface;
  (void)property;
  (void)userdata;
  (void)error;
  /* Fixed values, the same on every unit path; for array signatures the element count comes before
     the elements. */
  return sd_bus_message_append(reply, "ao", 2, "/", "/x/y");
}

static int getStruct(sd_bus* bus,
                     const char* path,
                     const char* interface,
                     const char* property,
                     sd_bus_message* reply,
                     void* userdata,
                     sd_bus_error* error) {
  (void)bus;
  (void)path;
  (void)interface;
  (void)property;
  (void)userdata;
  (void)error;
  return sd_bus_message_append(reply, "(si)", "s", 1);
}

static int getDict(sd_bus* bus,
                   const char* path,
                   const char* interface,
                   const char* property,
                   sd_bus_message* reply,
                   void* userdata,
                   sd_bus_error* error) {
  (void)bus;
  (void)path;
  (void)interface;
  (void)property;
  (void)userdata;
  (void)error;
  return sd_bus_message_append(reply, "a{ss}", 1, "k", "v");
}

static int getVariant(sd_bus* bus,
                      const char* path,
                      const char* interface,
                      const char* property,
                      sd_bus_message* reply,
                      void* userdata,
                      sd_bus_error* error) {
  (void)bus;
  (void)path;
  (void)interface;
  (void)property;
  (void)userdata;
  (void)error;
  return sd_bus_message_append(reply, "v", "u", 7u);
}

static int getInts(sd_bus* bus,
                   const char* path,
                   const char* interface,
                   const char* property,
                   sd_bus_message* reply,
                   void* userdata,
                   sd_bus_error* error) {
  (void)bus;
  (void)path;
  (void)interface;
  (void)property;
  (void)userdata;
  (void)error;
  return sd_bus_message_append(reply, "au", 2, 1u, 2u);
}

/* With no getter, sd-bus reads the value straight from the field at this offset in the userdata,
   typed by the signature; the const flag tells clients it never changes. */
#define CONST_PROPERTY(name, sig, field)                                                           \
  SD_BUS_PROPERTY(name, sig, NULL, offsetof(struct unit, field), SD_BUS_VTABLE_PROPERTY_CONST)

static const sd_bus_vtable managerVtable[] = {SD_BUS_VTABLE_START(0),
                                              SD_BUS_METHOD("ListUnitsByPatterns",
                                                            "asas",
                                                            "a(ssssssouso)",
                                                            listUnitsByPatterns,
                                                            SD_BUS_VTABLE_UNPRIVILEGED),
                                              SD_BUS_VTABLE_END};

/* Registered once per unit with that unit as userdata, so each property comes from its own struct. */
static const sd_bus_vtable unitVtable[] = {SD_BUS_VTABLE_START(0),
                                           CONST_PROPERTY("Id", "s", id),
                                           CONST_PROPERTY("Description", "s", description),
                                           CONST_PROPERTY("LoadState", "s", load),
                                           CONST_PROPERTY("ActiveState", "s", active),
                                           CONST_PROPERTY("SubState", "s", sub),
                                           CONST_PROPERTY("Names", "as", names),
                                           SD_BUS_VTABLE_END};

static const sd_bus_vtable serviceVtable[] = {SD_BUS_VTABLE_START(0),
                                              CONST_PROPERTY("Type", "s", type),
                                              SD_BUS_PROPERTY("MainPID", "u", getPid, 0, 0),
                                              SD_BUS_PROPERTY("ExecMainPID", "u", getPid, 0, 0),
                                              SD_BUS_VTABLE_END};

#define TYPE_PROPERTY(name, sig, field)                                                            \
  SD_BUS_PROPERTY(name, sig, NULL, offsetof(struct typeValues, field), SD_BUS_VTABLE_PROPERTY_CONST)

/* Registered on every unit path with &types as userdata, so each unit shows the same values; the
   last five come from getters. */
static const sd_bus_vtable typesVtable[] = {SD_BUS_VTABLE_START(0),
                                            TYPE_PROPERTY("Byte", "y", byte),
                                            TYPE_PROPERTY("Bool", "b", boolean),
                                            TYPE_PROPERTY("Int16", "n", int16),
                                            TYPE_PROPERTY("Uint16", "q", uint16),
                                            TYPE_PROPERTY("Int32", "i", int32),
                                            TYPE_PROPERTY("Uint32", "u", uint32),
                                            TYPE_PROPERTY("Int64", "x", int64),
                                            TYPE_PROPERTY("Uint64", "t", uint64),
                                            TYPE_PROPERTY("Double", "d", dbl),
                                            TYPE_PROPERTY("String", "s", string),
                                            TYPE_PROPERTY("Path", "o", path),
                                            TYPE_PROPERTY("Signature", "g", signature),
                                            TYPE_PROPERTY("Strings", "as", strings),
                                            SD_BUS_PROPERTY("Paths", "ao", getPaths, 0, 0),
                                            SD_BUS_PROPERTY("Ints", "au", getInts, 0, 0),
                                            SD_BUS_PROPERTY("Struct", "(si)", getStruct, 0, 0),
                                            SD_BUS_PROPERTY("Dict", "a{ss}", getDict, 0, 0),
                                            SD_BUS_PROPERTY("Variant", "v", getVariant, 0, 0),
                                            SD_BUS_VTABLE_END};

/* Splits NAME:LOAD:ACTIVE:SUB:PID[:JOBID] into u; the strings point into arg. */
static int parseUnit(char* arg, struct unit* u) {
  /* At most six fields are kept; in "a:b:c:d:5:7:x" the text after the sixth colon is cut off. */
  char* f[6] = {0};
  int n = 0;
  /* Each ':' becomes '\0' and n counts the fields: "a:loaded:active:running:12" gives n = 5, and
     adding ":4" gives n = 6. */
  for (char* s = arg; n < 6; n++) {
    f[n] = s;
    s = strchr(s, ':');
    if (s == NULL) {
      n++;
      break;
    }
    *s++ = '\0';
  }
  /* Fewer than five fields or an empty name is rejected; "a:loaded:active" gives n = 3. */
  if (n < 5 || f[0][0] == '\0') {
    return -1;
  }
  u->id = f[0];
  u->load = f[1];
  u->active = f[2];
  u->sub = f[3];
  /* strtoul gives 0 for a field without digits, so such a pid or job id reads as none. */
  u->mainPid = (uint32_t)strtoul(f[4], NULL, 10);
  u->jobId = n > 5 ? (uint32_t)strtoul(f[5], NULL, 10) : 0;
  u->type = "forking";
  /* Job path is /org/freedesktop/systemd1/job/N for a job and "/" otherwise, the extra argument
     being unused by that format. */
  if (asprintf(&u->description, "Test unit %s", u->id) < 0
      || asprintf(&u->jobPath, u->jobId != 0 ? "/org/freedesktop/systemd1/job/%u" : "/", u->jobId)
             < 0) {
    return -1;
  }
  u->names = calloc(2, sizeof(char*));
  if (u->names == NULL) {
    return -1;
  }
  u->names[0] = u->id;
  /* The object path is the unit prefix with the id escaped by sd-bus, so clients that build paths
     themselves must produce the same text. */
  return sd_bus_path_encode("/org/freedesktop/systemd1/unit", u->id, &u->path);
}

/* Accepts either a negative sd-bus code or a positive errno, prints it on standard error and
   returns exit status 1. */
static int fail(const char* what, int r) {
  fprintf(stderr, "fake_systemd: %s: %s\n", what, strerror(r < 0 ? -r : r));
  return 1;
}

/* The serving process: claims the name, tells the parent through ready, serves until deadline. */
static int serve(int ready, time_t deadline) {
  /* Objects are registered before the name is claimed, so any caller that can reach the name
     already finds every unit. */
  sd_bus* bus = NULL;
  int r;
  if ((r = sd_bus_open_system(&bus)) < 0) {
    return fail("connect", r);
  }
  r = sd_bus_add_object_vtable(bus,
                               NULL,
                               "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager",
                               managerVtable,
                               NULL);
  for (int i = 0; r >= 0 && i < nUnits; i++) {
    struct unit* u = &units[i];
    if ((r = sd_bus_add_object_vtable(
             bus, NULL, u->path, "org.freedesktop.systemd1.Unit", unitVtable, u))
            >= 0
        && (r = sd_bus_add_object_vtable(
                bus, NULL, u->path, "org.freedesktop.systemd1.Service", serviceVtable, u))
               >= 0) {
      r = sd_bus_add_object_vtable(bus, NULL, u->path, "test.Types", typesVtable, &types);
    }
  }
  if (r < 0) {
    sd_bus_flush_close_unref(bus);
    return fail("register objects", r);
  }
  if ((r = sd_bus_request_name(bus, "org.freedesktop.systemd1", 0)) < 0) {
    sd_bus_flush_close_unref(bus);
    return fail("claim org.freedesktop.systemd1", r);
  }

  /* Ready: release the parent and the starter's output pipes. */
  if (write(ready, "1", 1) != 1) {
    sd_bus_flush_close_unref(bus);
    return fail("report readiness", errno);
  }
  /* Closing the pipe and pointing the standard streams at /dev/null drops this process's copies of
     the starter's pipes, so their reader sees end of file once the parent exits. */
  close(ready);
  int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    close(devNull);
  }

  /* Handles messages until the deadline or a processing error; when nothing is pending it waits at
     most the seconds left, e.g. 30 s left gives 30000000 µs. */
  for (time_t now = time(NULL); now < deadline; now = time(NULL)) {
    if ((r = sd_bus_process(bus, NULL)) < 0) {
      break;
    }
    if (r == 0) {
      sd_bus_wait(bus, (uint64_t)(deadline - now) * 1000000u);
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}

/* Every unit is parsed before forking, so a bad argument fails the command itself with exit status
   2. */
int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SECONDS NAME:LOAD:ACTIVE:SUB:MAINPID[:JOBID]...\n", argv[0]);
    return 2;
  }
  /* atoi gives 0 for a non-number, which puts the deadline at now and ends the server almost at
     once. */
  const time_t deadline = time(NULL) + atoi(argv[1]);
  nUnits = argc - 2;
  /* At least one element is allocated, so calloc never gets a zero size when no units are given. */
  units = calloc((size_t)(nUnits > 0 ? nUnits : 1), sizeof *units);
  if (units == NULL) {
    return fail("allocate", ENOMEM);
  }
  for (int i = 0; i < nUnits; i++) {
    if (parseUnit(argv[i + 2], &units[i]) < 0) {
      fprintf(stderr, "fake_systemd: bad unit %s\n", argv[i + 2]);
      return 2;
    }
  }

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) < 0) {
    return fail("pipe", errno);
  }
  const pid_t child = fork();
  if (child < 0) {
    return fail("fork", errno);
  }
  /* The child leaves the parent's session with setsid and exits with serve's status. */
  if (child == 0) {
    close(pipeFds[0]);
    setsid();
    _exit(serve(pipeFds[1], deadline));
  }
  /* The parent closes its write end, so if the child dies before reporting, read sees end of file
     in place of blocking. */
  close(pipeFds[1]);
  char c;
  ssize_t n;
  while ((n = read(pipeFds[0], &c, 1)) < 0 && errno == EINTR) {
  }
  /* Anything but the one readiness byte means serve failed; its reason is already on standard
     error, and the child is reaped before exiting with 1. */
  if (n != 1) {
    /* The child failed and said why on standard error. */
    int status = 0;
    waitpid(child, &status, 0);
    return 1;
  }
  /* Printed only after readiness, so a caller that reads this pid can rely on the name being
     claimed. */
  printf("%d\n", (int)child);
  return 0;
}
