/* What the gateway's two ways of working share: the one-shot gateway of cgwgnu.c and
 * the serving mode of cgwgnu_serve.c. */
#ifndef CGWGNU_H
#define CGWGNU_H

#include <stddef.h>

#define REPORT_PATH_SIZE 256

typedef int (*cobol_entry)(void *, void *);

/* A request as the gateway calls it: the record and the report path built from the
 * variable file, and the module's name. */
struct request {
  char *text;
  char **lines;
  char *record;
  char report[REPORT_PATH_SIZE];
  char name[256];
};

/* Says why a request cannot run: on standard error and in the request's error file. */
void fail(const char *fmt, ...);
/* The error file of the variable file var_path (".var" becomes ".err"). */
void set_err_path(const char *var_path);
/* No error file any more: the request is over. */
void clear_err_path(void);
void errors_to_err_file(void);
/* Makes libcob's run-time errors and the signals it catches say so in the request's
 * error file, in a line starting RUNTIME_ERROR_MARK: they end the run with an exit
 * code a program could also have set, and the server tells a failed run by that line.
 * Called before each call of a program (libcob forgets the hook once it has used it). */
void watch_runtime_errors(void);
#define RUNTIME_ERROR_MARK "cgwgnu: run-time error: "
int read_request(const char *var_path, struct request *rq);
void free_request(struct request *rq);
int find_module_file(const char *base, const char *name, char *path, size_t path_size);
cobol_entry open_module(const char *path, const char *name, void **handle_out, char *symbol_out, char *why,
                        size_t why_size);
/* Loads the module from the working directory and calls it; the exit code. known:
 * the entry point of module known_name when the caller has it loaded already. */
int run_request(const char *var_path, char **argv, int cob_ready, cobol_entry known, const char *known_name);
/* Modules are bound at once when loaded (a serving gateway's children inherit that). */
extern int bind_now;
/* Serving mode: cgwgnu --serve, the server's socket on descriptor 3. */
int serve(int argc, char **argv);

#endif
