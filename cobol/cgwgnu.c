/*
 * cgwgnu: the GnuCOBOL gateway of the Tessaly server.
 *
 *   cgwgnu [variable-file]        (default: COB_VARS_PATH, then COB_VARS)
 *
 * Reads the variable file the server wrote for a request (project, program, report
 * file, then one or more "LLLLvalue" lines per field), joins the field values, each
 * padded with spaces to its declared length, into one record, loads the program named
 * on line 2 as a GnuCOBOL module (cobc -m) from the working directory or
 * COB_LIBRARY_PATH, and calls it USING the record and the report file path
 * (PIC X(256)). The exit code is the program's RETURN-CODE.
 *
 * When something goes wrong before the program runs, the reason goes to standard
 * error and to the request's error file (the variable file with .err), whose lines
 * the server writes to its activity log.
 *
 *   cgwgnu --serve                (the server's socket on descriptor 3)
 *
 * Serving mode keeps libcob and the modules loaded and runs each request the server
 * sends in a child forked for it (see cgwgnu_serve.c).
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libcob.h>

#include "cgwgnu.h"

/* A variable file holds at most a few fields of 9999-character lines; anything larger
 * is not one the server wrote. */
#define MAX_VAR_FILE (64L * 1024 * 1024)

static char err_path[4096];
/* Standard error is the request's error file (errors_to_err_file). */
static int errors_in_err_file;
int bind_now;

/* The error file is a work file: made exclusively, or appended to once this run made
 * it, never through a symbolic link and never one of another user. -1 when it cannot
 * be opened so. */
static int open_err_file(void) {
  int fd = open(err_path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    struct stat st;
    fd = open(err_path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
      close(fd);
      fd = -1;
    }
  }
  return fd;
}


void fail(const char *fmt, ...) {
  va_list ap;
  char text[1024];
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  fprintf(stderr, "cgwgnu: %s\n", text);
  if (err_path[0] != '\0') {
    int fd = open_err_file();
    if (fd >= 0) {
      dprintf(fd, "cgwgnu: %s\r\n", text);
      close(fd);
    }
  }
}

/* The program's own run-time errors (libcob's "libcob: error: ..." lines, a crash
 * report) go to standard error. When that is discarded (the project hides the run
 * time's output), they go to the request's error file instead, whose lines the server
 * logs with the request's number. */
void errors_to_err_file(void) {
  struct stat err_st, null_st;
  errors_in_err_file = 0;
  if (err_path[0] == '\0' || fstat(2, &err_st) != 0 || stat("/dev/null", &null_st) != 0) return;
  if (!S_ISCHR(err_st.st_mode) || err_st.st_rdev != null_st.st_rdev) return;
  int fd = open_err_file();
  if (fd < 0) return;
  if (fd != 2) {
    dup2(fd, 2);
    close(fd);
  }
  errors_in_err_file = 1;
}

/* libcob's error procedure (CBL_ERROR_PROC): message is its text without the
 * "libcob: error:" words, the source place first when the program has one. */
static int on_runtime_error(char *message) {
  if (err_path[0] != '\0') {
    int fd = open_err_file();
    if (fd >= 0) {
      dprintf(fd, RUNTIME_ERROR_MARK "%s\r\n", message);
      close(fd);
    }
  }
  /* Non-zero: libcob writes its own line to standard error too, unless that is the
   * error file, which has the message already. */
  return !errors_in_err_file;
}

/* Called by libcob's signal handler before it reports the signal and ends the run
 * (with the signal's number as exit code). Only calls safe in a signal handler. */
static void on_signal(int sig) {
  if (err_path[0] == '\0') return;
  char line[64] = RUNTIME_ERROR_MARK "signal ";
  size_t n = strlen(line);
  char digits[12];
  size_t d = 0;
  unsigned value = sig > 0 ? (unsigned)sig : 0;
  do {
    digits[d++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0 && d < sizeof digits);
  while (d > 0 && n + 3 < sizeof line) line[n++] = digits[--d];
  line[n++] = '\r';
  line[n++] = '\n';
  int fd = open_err_file();
  if (fd < 0) return;
  ssize_t written = write(fd, line, n);
  (void)written;
  close(fd);
}

void watch_runtime_errors(void) {
  static int (*procedure)(char *) = on_runtime_error;
  static const unsigned char install = 0;
  cob_sys_error_proc(&install, &procedure);
  cob_reg_sighnd(on_signal);
}

void clear_err_path(void) { err_path[0] = '\0'; }

/* The error file is the variable file with its ".var" ending replaced by ".err". */
void set_err_path(const char *var_path) {
  size_t n = strlen(var_path);
  err_path[0] = '\0';
  if (n + 5 >= sizeof err_path) return;
  memcpy(err_path, var_path, n + 1);
  if (n >= 4 && strcmp(err_path + n - 4, ".var") == 0) n -= 4;
  strcpy(err_path + n, ".err");
}

static char *read_all(const char *path, long *size) {
  FILE *f = fopen(path, "rbe");
  char *data = NULL;
  long used = 0, cap = 0;
  if (f == NULL) return NULL;
  for (;;) {
    if (used == cap) {
      char *bigger;
      cap = cap ? cap * 2 : 65536;
      if (cap > MAX_VAR_FILE + 1) {
        free(data);
        fclose(f);
        errno = EFBIG;
        return NULL;
      }
      bigger = realloc(data, (size_t)cap + 1);
      if (bigger == NULL) {
        free(data);
        fclose(f);
        return NULL;
      }
      data = bigger;
    }
    size_t got = fread(data + used, 1, (size_t)(cap - used), f);
    used += (long)got;
    if (got == 0) break;
  }
  fclose(f);
  data[used] = '\0';
  *size = used;
  return data;
}

/* Splits text into lines in place (CR LF, LF or CR ends). Returns the line count. */
static size_t split_lines(char *text, long size, char ***lines_out) {
  size_t count = 0, cap = 64;
  char **lines = malloc(cap * sizeof *lines);
  char *p = text, *end = text + size;
  if (lines == NULL) return 0;
  while (p < end) {
    char *start = p;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    if (count == cap) {
      char **bigger = realloc(lines, cap * 2 * sizeof *lines);
      if (bigger == NULL) break;
      lines = bigger;
      cap *= 2;
    }
    lines[count++] = start;
    if (p < end) {
      if (*p == '\r' && p + 1 < end && p[1] == '\n') *p++ = '\0';
      *p++ = '\0';
    }
  }
  *lines_out = lines;
  return count;
}

/* The four-digit length that starts a field line, or -1. */
static long field_length(const char *line) {
  long n = 0;
  for (int i = 0; i < 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    n = n * 10 + (line[i] - '0');
  }
  return n;
}

/* The module name: the file-name part of the program, cut at its first ".". */
static void module_name(const char *program, char *out, size_t out_size) {
  const char *slash = strrchr(program, '/');
  const char *name = slash ? slash + 1 : program;
  size_t n = strcspn(name, ".");
  while (n > 0 && name[n - 1] == ' ') --n;
  while (n > 0 && *name == ' ') ++name, --n;
  if (n >= out_size) n = out_size - 1;
  memcpy(out, name, n);
  out[n] = '\0';
}

/* Loads the module as a shared object and finds its entry point. Loading it by path
 * (not through cob_resolve) keeps a program called, say, "index" or "echo" from
 * resolving to the C library function of that name. The folders searched are the
 * working directory, then COB_LIBRARY_PATH; names are tried as written, then in lower
 * and upper case. */

static void case_variant(const char *name, char *out, size_t size, int pass) {
  size_t i;
  for (i = 0; name[i] != '\0' && i + 1 < size; ++i) {
    unsigned char c = (unsigned char)name[i];
    if (pass == 1 && c >= 'A' && c <= 'Z') c = (unsigned char)(c + 32);
    if (pass == 2 && c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
    out[i] = (char)c;
  }
  out[i] = '\0';
}

/* Finds the module's file: the folders searched are base (the working directory),
 * then COB_LIBRARY_PATH, whose relative folders start at base; names are tried as
 * written, then in lower and upper case. */
int find_module_file(const char *base, const char *name, char *path, size_t path_size) {
  char dirs[8192];
  const char *lib = getenv("COB_LIBRARY_PATH");
  snprintf(dirs, sizeof dirs, ".%s%s", lib && *lib ? ":" : "", lib && *lib ? lib : "");
  char *save = NULL;
  for (char *dir = strtok_r(dirs, ":", &save); dir != NULL; dir = strtok_r(NULL, ":", &save)) {
    for (int pass = 0; pass < 3; ++pass) {
      char file_name[256];
      case_variant(name, file_name, sizeof file_name, pass);
      if (dir[0] == '/' || strcmp(base, ".") == 0) snprintf(path, path_size, "%s/%s.so", dir, file_name);
      else snprintf(path, path_size, "%s/%s/%s.so", base, dir, file_name);
      if (access(path, R_OK) == 0) return 1;
    }
  }
  return 0;
}

/* Opens the module file and finds its entry point (the program's name as written,
 * then in lower and upper case); symbol receives the name found. */
cobol_entry open_module(const char *path, const char *name, void **handle_out, char *symbol_out,
                               char *why, size_t why_size) {
  /* Lazy binding: a program calls few of libcob's functions, and resolving them all
   * up front costs a tenth of the whole run. */
  void *handle = dlopen(path, (bind_now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (handle == NULL) {
    snprintf(why, why_size, "%s", dlerror());
    return NULL;
  }
  for (int sym_pass = 0; sym_pass < 3; ++sym_pass) {
    char symbol[256];
    case_variant(name, symbol, sizeof symbol, sym_pass);
    void *entry = dlsym(handle, symbol);
    if (entry != NULL) {
      if (handle_out != NULL) *handle_out = handle;
      if (symbol_out != NULL) strcpy(symbol_out, symbol);
      return (cobol_entry)entry;
    }
  }
  snprintf(why, why_size, "%s has no program %s", path, name);
  return NULL;
}

static cobol_entry load_module(const char *name, char *why, size_t why_size) {
  char path[4096];
  snprintf(why, why_size, "no module %s.so in the working directory or COB_LIBRARY_PATH", name);
  if (!find_module_file(".", name, path, sizeof path)) return NULL;
  return open_module(path, name, NULL, NULL, why, why_size);
}

void free_request(struct request *rq) {
  free(rq->record);
  free(rq->lines);
  free(rq->text);
  rq->record = NULL;
  rq->lines = NULL;
  rq->text = NULL;
}

/* Reads the variable file into rq. 0 when done; else the reason went to fail() and
 * the result is the exit code to end with. */
int read_request(const char *var_path, struct request *rq) {
  memset(rq, 0, sizeof *rq);
  long size = 0;
  rq->text = read_all(var_path, &size);
  if (rq->text == NULL) {
    fail("cannot read %s: %s", var_path, strerror(errno));
    return 2;
  }
  size_t count = split_lines(rq->text, size, &rq->lines);
  if (count < 3) {
    fail("%s is no variable file: it has %zu of its 3 first lines", var_path, count);
    return 2;
  }

  /* The record: every field line's value padded with spaces to its length. */
  long record_size = 0;
  for (size_t i = 3; i < count; ++i) {
    long len = field_length(rq->lines[i]);
    if (len < 0) {
      fail("line %zu of %s has no four-digit length", i + 1, var_path);
      return 2;
    }
    record_size += len;
  }
  rq->record = malloc((size_t)record_size + 1);
  if (rq->record == NULL) {
    fail("cannot allocate a record of %ld bytes", record_size);
    return 2;
  }
  memset(rq->record, ' ', (size_t)record_size + 1);
  long pos = 0;
  for (size_t i = 3; i < count; ++i) {
    long len = field_length(rq->lines[i]);
    size_t have = strlen(rq->lines[i] + 4);
    memcpy(rq->record + pos, rq->lines[i] + 4, have < (size_t)len ? have : (size_t)len);
    pos += len;
  }

  memset(rq->report, ' ', sizeof rq->report);
  size_t report_len = strlen(rq->lines[2]);
  if (report_len > sizeof rq->report) {
    fail("report path longer than %d characters: %s", REPORT_PATH_SIZE, rq->lines[2]);
    return 2;
  }
  memcpy(rq->report, rq->lines[2], report_len);

  module_name(rq->lines[1], rq->name, sizeof rq->name);
  if (rq->name[0] == '\0') {
    fail("no program named on line 2 of %s", var_path);
    return 2;
  }
  return 0;
}

/* Loads the request's module and calls it, as a gateway started for one request does:
 * the exit code. libcob is initialised first when it is not yet. */
int run_request(const char *var_path, char **argv, int cob_ready, cobol_entry known, const char *known_name) {
  struct request rq;
  set_err_path(var_path);
  int rc = read_request(var_path, &rq);
  if (rc != 0) return rc;
  char why[8192];
  cobol_entry entry = known != NULL && strcmp(known_name, rq.name) == 0 ? known : load_module(rq.name, why, sizeof why);
  if (entry == NULL) {
    fail("cannot load program %s: %s", rq.name, why);
    return 2;
  }
  errors_to_err_file();
  if (!cob_ready) cob_init(1, argv);
  watch_runtime_errors();
  /* What cob_call would do: tell the program how many parameters it got. */
  cob_get_global_ptr()->cob_call_params = 2;
  rc = entry(rq.record, rq.report);
  cob_tidy();
  free_request(&rq);
  return rc;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--serve") == 0) return serve(argc, argv);
  /* The server names the file on the command line, gives its full path in
   * COB_VARS_PATH and its name in COB_VARS. */
  const char *var_path = argc > 1 ? argv[1] : getenv("COB_VARS_PATH");
  if (var_path == NULL || *var_path == '\0') var_path = getenv("COB_VARS");
  if (var_path == NULL || *var_path == '\0') {
    fprintf(stderr, "usage: cgwgnu variable-file (or set COB_VARS_PATH)\n");
    return 2;
  }
  return run_request(var_path, argv, 0, NULL, NULL);
}
