/*
 * The gateway's serving mode (a warm gateway): libcob is initialised once, modules
 * stay loaded, and every run the server asks for is a fork of this process, or, for a
 * resident project, a call in this process.
 *
 * The server starts "cgwgnu --serve" with a SOCK_SEQPACKET socket on descriptor 3 and
 * sends one message per run, fields ending in NUL:
 *   "RUN" id mode show working-directory variable-file NAME=VALUE...
 * mode "F": a child is forked for the run; it is what a gateway started for the
 *   request would be: own process group, the working directory, the environment
 *   variables, standard input /dev/null, the module called the same way, RETURN-CODE
 *   as its exit code.
 * mode "R": resident; the module is called in the gateway, then cancelled, so the
 *   next call starts with fresh WORKING-STORAGE and closed files.
 * show "1": standard output and error are the gateway's (the server's); else /dev/null.
 * The answers, one message each:
 *   "P id pid"     the run is running in pid (a forked run carries a pidfd of it)
 *   "E id status"  the run ended with that wait status
 *   "B id"         the run was not started here: start it elsewhere
 *   "Q"            replace this gateway: a module it has called changed on disk
 * End of file on the socket ends the gateway; children still running die with it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libcob.h>

#include "cgwgnu.h"

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

#define SERVER_FD 3
#define MAX_MESSAGE 65536
#define MAX_ENV 32

extern char **environ;

/* Closes every descriptor from lowest to highest (both included). */
static void close_span(unsigned lowest, unsigned highest) {
  if (lowest > highest) return;
  if (close_range(lowest, highest, 0) == 0) return;
  /* A kernel before 5.9: one by one, up to the process's limit. */
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (long fd = lowest; fd < limit && (unsigned long)fd <= highest; ++fd) close((int)fd);
}

struct facts {
  const char *id;
  char mode;
  int show;
  const char *work_dir;
  const char *var_path;
  const char *env[MAX_ENV];
  size_t env_count;
  const char *known; /* "@address name": the module's entry, loaded in the gateway */
};

/* A module loaded here, so that children forked later find it loaded. */
struct module {
  char path[4096];
  dev_t dev;
  ino_t ino;
  struct timespec mtime;
  off_t size;
  void *handle;
  cobol_entry entry;
  char symbol[256];
  int called; /* called here (resident): it cannot be unloaded safely */
  unsigned long seq; /* when it was loaded: children forked before do not have it */
  struct module *next;
};

struct forked_run {
  pid_t pid;
  char id[32];
};

static pid_t gateway_pid;
static int signal_fd = -1;
static struct module *modules;
static struct forked_run *runs;
static size_t run_count, run_cap;
/* A child forked ahead of demand, waiting for its facts on spare_fd. */
static pid_t spare_pid;
static int spare_fd = -1;
static unsigned long spare_seq; /* modules loaded up to here are in the spare too */
static unsigned long load_seq;
static int retiring;

/* The command line area (argv and the environment strings after it): a child shows
 * its run there as a gateway started for the request would, "cgwgnu variable-file". */
static char *title_start;
static size_t title_size;  /* the whole area */
static size_t args_size;   /* its argument part */
static char self_path[4096];

static void prepare_title(int argc, char **argv) {
  char *end = argv[argc - 1] + strlen(argv[argc - 1]) + 1;
  args_size = (size_t)(end - argv[0]);
  size_t count = 0;
  while (environ[count] != NULL) ++count;
  char **copy = malloc((count + 1) * sizeof *copy);
  if (copy == NULL) return;
  for (size_t i = 0; i < count; ++i) {
    if (environ[i] == end) end = environ[i] + strlen(environ[i]) + 1;
    copy[i] = strdup(environ[i]);
  }
  copy[count] = NULL;
  environ = copy;
  snprintf(self_path, sizeof self_path, "%s", argv[0]);
  title_start = argv[0];
  title_size = (size_t)(end - argv[0]);
}

/* The command line becomes "self-path argument": two arguments while they fit in the
 * argument part; else one string running on into the environment part, which the
 * kernel shows up to its first NUL (the setproctitle convention). */
static void set_title(const char *argument) {
  size_t a = strlen(self_path), b = strlen(argument);
  if (title_start == NULL || a + 2 >= title_size) return;
  memset(title_start, 0, title_size);
  memcpy(title_start, self_path, a);
  title_start[a] = a + b + 2 <= args_size ? '\0' : ' ';
  if (b > title_size - a - 2) b = title_size - a - 2;
  memcpy(title_start + a + 1, argument, b);
}

static int parse_facts(char *msg, size_t len, struct facts *f) {
  const char *fields[6 + MAX_ENV];
  size_t n = 0;
  char *p = msg, *end = msg + len;
  while (p < end && n < 6 + MAX_ENV) {
    fields[n++] = p;
    p += strlen(p) + 1;
  }
  if (n < 6 || strcmp(fields[0], "RUN") != 0) return -1;
  f->id = fields[1];
  f->mode = fields[2][0];
  f->show = fields[3][0] == '1';
  f->work_dir = fields[4];
  f->var_path = fields[5];
  f->env_count = 0;
  f->known = NULL;
  for (size_t i = 6; i < n; ++i) {
    if (fields[i][0] == '@') f->known = fields[i];
    else if (strchr(fields[i], '=') != NULL) f->env[f->env_count++] = fields[i];
  }
  return 0;
}

/* One answer to the server. A server that is gone ends the gateway. */
static void reply(const char *text, int pass_fd) {
  struct iovec iov = {(void *)text, strlen(text)};
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } control;
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (pass_fd >= 0) {
    memset(&control, 0, sizeof control);
    msg.msg_control = control.buf;
    msg.msg_controllen = sizeof control.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  while (sendmsg(SERVER_FD, &msg, MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) exit(0);
  }
}

static void replyf(int pass_fd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void replyf(int pass_fd, const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  reply(text, pass_fd);
}

/* The module name line 2 of the variable file gives, without reading the fields: the
 * gateway only needs it to have the module loaded before it forks. */
static int program_of(const char *var_path, char *name, size_t name_size) {
  char head[2048];
  FILE *f = fopen(var_path, "rbe");
  if (f == NULL) return 0;
  size_t n = fread(head, 1, sizeof head - 1, f);
  fclose(f);
  head[n] = '\0';
  char *line2 = strpbrk(head, "\r\n");
  if (line2 == NULL) return 0;
  if (line2[0] == '\r' && line2[1] == '\n') ++line2;
  ++line2;
  line2[strcspn(line2, "\r\n")] = '\0';
  const char *slash = strrchr(line2, '/');
  const char *base = slash ? slash + 1 : line2;
  size_t len = strcspn(base, ".");
  while (len > 0 && base[len - 1] == ' ') --len;
  while (len > 0 && *base == ' ') ++base, --len;
  if (len == 0 || len >= name_size) return 0;
  memcpy(name, base, len);
  name[len] = '\0';
  return 1;
}

static void discard_spare(void) {
  if (spare_pid > 0) kill(spare_pid, SIGKILL);
  if (spare_fd >= 0) close(spare_fd);
  spare_pid = 0;
  spare_fd = -1;
}

/* The module as the working directory sees it now, loaded (again when its file
 * changed). NULL when it cannot be loaded, or (with *stale set) when it changed after
 * it was called here. */
static struct module *cached_module(const char *work_dir, const char *name, int *stale, char *why, size_t why_size) {
  char path[4096];
  struct stat st;
  *stale = 0;
  snprintf(why, why_size, "no module %s.so in the working directory or COB_LIBRARY_PATH", name);
  if (!find_module_file(work_dir, name, path, sizeof path) || stat(path, &st) != 0) return NULL;
  struct module *m = modules;
  while (m != NULL && strcmp(m->path, path) != 0) m = m->next;
  if (m != NULL && m->dev == st.st_dev && m->ino == st.st_ino && m->size == st.st_size &&
      m->mtime.tv_sec == st.st_mtim.tv_sec && m->mtime.tv_nsec == st.st_mtim.tv_nsec)
    return m;
  if (m != NULL) {
    /* Rebuilt on disk. A module called here may still be known to libcob: this
     * gateway must be replaced instead. Else unload it, and the waiting child with
     * it, which was forked with the old one. */
    if (m->called) {
      *stale = 1;
      return NULL;
    }
    dlclose(m->handle);
    m->handle = NULL;
    discard_spare();
  } else {
    m = calloc(1, sizeof *m);
    if (m == NULL) return NULL;
    snprintf(m->path, sizeof m->path, "%s", path);
    m->next = modules;
    modules = m;
  }
  m->entry = open_module(path, name, &m->handle, m->symbol, why, why_size);
  if (m->entry == NULL) {
    m->handle = NULL;
    m->dev = 0;
    m->ino = 0;
    return NULL;
  }
  m->seq = ++load_seq;
  m->dev = st.st_dev;
  m->ino = st.st_ino;
  m->size = st.st_size;
  m->mtime = st.st_mtim;
  return m;
}

static void set_environment(const struct facts *f) {
  for (size_t i = 0; i < f->env_count; ++i) {
    const char *eq = strchr(f->env[i], '=');
    char name[256];
    size_t n = (size_t)(eq - f->env[i]);
    if (n == 0 || n >= sizeof name) continue;
    memcpy(name, f->env[i], n);
    name[n] = '\0';
    setenv(name, eq + 1, 1);
  }
}

static void clear_environment(const struct facts *f) {
  for (size_t i = 0; i < f->env_count; ++i) {
    char name[256];
    size_t n = strcspn(f->env[i], "=");
    if (n == 0 || n >= sizeof name) continue;
    memcpy(name, f->env[i], n);
    name[n] = '\0';
    unsetenv(name);
  }
}

static void output_to_null(void) {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  close(null_fd);
}

/* In a forked child: becomes the run the facts describe and never returns. */
static void child_run(char *msg, size_t len) __attribute__((noreturn));
static void child_run(char *msg, size_t len) {
  struct facts f;
  if (parse_facts(msg, len, &f) != 0) _exit(2);
  set_title(f.var_path);
  if (!f.show) output_to_null();
  set_environment(&f);
  if (chdir(f.work_dir) != 0) {
    set_err_path(f.var_path);
    fail("cannot change to the working directory %s: %s", f.work_dir, strerror(errno));
    exit(2);
  }
  /* The gateway found the module loaded: the child, its copy, calls it without
   * looking it up again. */
  cobol_entry known = NULL;
  char known_name[256] = "";
  if (f.known != NULL) {
    unsigned long long address = 0;
    if (sscanf(f.known, "@%llx %255s", &address, known_name) == 2) known = (cobol_entry)(uintptr_t)address;
  }
  int rc = run_request(f.var_path, NULL, 1, known, known_name);
  /* libcob has closed the program's files; what is left is freeing memory of a
   * process about to end, which costs a fork-per-run gateway a fifth of its time. */
  fflush(NULL);
  _exit(rc);
}

/* Forks a child: with facts_fd (a spare), it waits for its facts there; else it runs
 * msg at once. */
static pid_t fork_child(int facts_fd, char *msg, size_t len) {
  fflush(NULL);
  pid_t pid = fork();
  if (pid != 0) {
    /* Either side may get there first; the group must exist before the pid is told. */
    if (pid > 0) setpgid(pid, pid);
    return pid;
  }
  /* A child never outlives its gateway: the server counts on that when one dies. */
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != gateway_pid) _exit(1);
  setpgid(0, 0);
  /* A run, and whatever it leaves running, holds its standard handles and nothing of
   * the gateway's: not the server's socket, not another run's spare. */
  if (facts_fd >= 0) {
    close_span(3, (unsigned)facts_fd - 1);
    close_span((unsigned)facts_fd + 1, ~0U);
  } else {
    close_span(3, ~0U);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  if (facts_fd >= 0) {
    static char facts[MAX_MESSAGE];
    set_title("--spare");
    size_t used = 0;
    for (;;) {
      ssize_t got = read(facts_fd, facts + used, sizeof facts - 1 - used);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      used += (size_t)got;
      if (used == sizeof facts - 1) break;
    }
    close(facts_fd);
    if (used == 0) _exit(0); /* discarded, or the gateway is gone */
    facts[used] = '\0';
    child_run(facts, used);
  }
  child_run(msg, len);
}

static void make_spare(void) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  pid_t pid = fork_child(sv[1], NULL, 0);
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    return;
  }
  spare_pid = pid;
  spare_fd = sv[0];
  spare_seq = load_seq;
}

static int message_waiting(void) {
  struct pollfd p = {SERVER_FD, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

static void remember_run(pid_t pid, const char *id) {
  if (run_count == run_cap) {
    size_t cap = run_cap ? run_cap * 2 : 64;
    struct forked_run *bigger = realloc(runs, cap * sizeof *runs);
    if (bigger == NULL) return;
    runs = bigger;
    run_cap = cap;
  }
  runs[run_count].pid = pid;
  snprintf(runs[run_count].id, sizeof runs[run_count].id, "%s", id);
  ++run_count;
}

static void start_forked(const struct facts *f, char *msg, size_t len) {
  char name[256], why[8192];
  int stale = 0;
  struct module *m = NULL;
  /* Loaded here first, so that the children forked from now on have it. */
  if (program_of(f->var_path, name, sizeof name)) {
    m = cached_module(f->work_dir, name, &stale, why, sizeof why);
    if (stale && !retiring) {
      retiring = 1;
      discard_spare();
      reply("Q", -1);
    }
  }
  /* msg has room after it (it is read into a larger buffer): the entry goes there. */
  char known[400];
  known[0] = '\0';
  if (m != NULL && (spare_pid == 0 || m->seq <= spare_seq)) {
    snprintf(known, sizeof known, "@%llx %s", (unsigned long long)(uintptr_t)m->entry, name);
    memcpy(msg + len, known, strlen(known) + 1);
    len += strlen(known) + 1;
  }
  pid_t pid = -1;
  if (spare_pid > 0) {
    size_t sent = 0;
    while (sent < len) {
      ssize_t n = send(spare_fd, msg + sent, len - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += (size_t)n;
    }
    close(spare_fd);
    spare_fd = -1;
    if (sent == len) pid = spare_pid;
    else kill(spare_pid, SIGKILL);
    spare_pid = 0;
  }
  if (pid < 0) pid = fork_child(-1, msg, len);
  if (pid < 0) {
    replyf(-1, "B %s", f->id);
    return;
  }
  remember_run(pid, f->id);
  /* The child cannot have been reaped yet: the pidfd is of this child for sure. */
  int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  replyf(pidfd, "P %s %ld", f->id, (long)pid);
  if (pidfd >= 0) close(pidfd);
}

static void run_resident(const struct facts *f) {
  struct request rq;
  char why[8192];
  int stale = 0, rc;
  struct module *m = NULL;

  int home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fflush(NULL);
  /* Kept close-on-exec: whatever a resident program starts gets its handles, not ours. */
  int saved_out = fcntl(1, F_DUPFD_CLOEXEC, 0), saved_err = fcntl(2, F_DUPFD_CLOEXEC, 0);
  if (!f->show) output_to_null();
  set_environment(f);
  set_err_path(f->var_path);
  errors_to_err_file();
  int ready = chdir(f->work_dir) == 0;
  if (!ready) fail("cannot change to the working directory %s: %s", f->work_dir, strerror(errno));
  rc = ready ? read_request(f->var_path, &rq) : 2;
  if (rc == 0) {
    m = cached_module(f->work_dir, rq.name, &stale, why, sizeof why);
    if (m == NULL && !stale) {
      fail("cannot load program %s: %s", rq.name, why);
      rc = 2;
    }
  }
  if (stale) {
    free_request(&rq);
  } else {
    replyf(-1, "P %s %ld", f->id, (long)gateway_pid);
    if (m != NULL) {
      m->called = 1;
      set_title(f->var_path);
      watch_runtime_errors();
      cob_get_global_ptr()->cob_call_params = 2;
      rc = m->entry(rq.record, rq.report);
      set_title("--serve");
      /* Fresh WORKING-STORAGE and closed files for the next call. */
      cob_cancel(m->symbol);
      free_request(&rq);
    }
  }
  fflush(NULL);
  if (saved_out >= 0) dup2(saved_out, 1), close(saved_out);
  if (saved_err >= 0) dup2(saved_err, 2), close(saved_err);
  clear_environment(f);
  /* The request's files are the server's again: nothing more goes into its error file. */
  clear_err_path();
  if (home_fd >= 0) {
    if (fchdir(home_fd) != 0) exit(2);
    close(home_fd);
  }
  if (stale) {
    replyf(-1, "B %s", f->id);
    if (!retiring) {
      retiring = 1;
      discard_spare();
      reply("Q", -1);
    }
    return;
  }
  replyf(-1, "E %s %d", f->id, (rc & 0xff) << 8);
}

static void reap_children(void) {
  struct signalfd_siginfo info;
  while (read(signal_fd, &info, sizeof info) > 0) {
  }
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    if (pid == spare_pid) {
      spare_pid = 0;
      if (spare_fd >= 0) close(spare_fd);
      spare_fd = -1;
      continue;
    }
    for (size_t i = 0; i < run_count; ++i) {
      if (runs[i].pid != pid) continue;
      replyf(-1, "E %s %d", runs[i].id, status);
      runs[i] = runs[--run_count];
      break;
    }
  }
}

int serve(int argc, char **argv) {
  gateway_pid = getpid();
  prepare_title(argc, argv);
  if (fcntl(SERVER_FD, F_GETFD) < 0) {
    fprintf(stderr, "cgwgnu: serving mode needs the server's socket on descriptor 3\n");
    return 2;
  }
  /* Whatever else came along (a descriptor the starter left open) is not ours to pass
   * on to resident programs or to the runs forked from here. */
  close_span(SERVER_FD + 1, ~0U);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, NULL);
  signal_fd = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) {
    fprintf(stderr, "cgwgnu: cannot watch its children: %s\n", strerror(errno));
    return 2;
  }
  fcntl(SERVER_FD, F_SETFD, FD_CLOEXEC);
  bind_now = 1;
  cob_init(1, argv);

  static char msg[MAX_MESSAGE];
  for (;;) {
    if (spare_pid == 0 && !retiring && !message_waiting()) make_spare();
    struct pollfd p[2] = {{SERVER_FD, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) reap_children();
    if (p[0].revents == 0) continue;
    ssize_t n = recv(SERVER_FD, msg, sizeof msg - 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    msg[n] = '\0';
    struct facts f;
    if (parse_facts(msg, (size_t)n, &f) != 0) continue;
    if (f.mode == 'R' && !retiring) run_resident(&f);
    else if ((size_t)n + 400 < sizeof msg) start_forked(&f, msg, (size_t)n);
    else replyf(-1, "B %s", f.id);
  }
  discard_spare();
  fflush(NULL);
  _exit(0);
}
