/* An OCI client program: environment, attach, session, array insert, query
 * with defines and a fetch loop, commit, error handling, clean-up.
 *
 *   ocidemo <database> <user> <password>
 *
 * Prints the rows it reads back and "ocidemo: ok"; exits 0 on success and 1
 * after printing the OCI error that stopped it.
 */
#include <oci.h>
#include <stdio.h>
#include <string.h>

/* The three rows go to the server in one execute: insert_rows passes ROWS as the iteration count,
   so each bind reads ROWS consecutive elements. */
#define ROWS 3
/* One more than the VARCHAR2(20) column, so that a 20-character name still fits with the
   terminating NUL that SQLT_STR uses. */
#define NAME_SIZE 21

/* The handles are shared by every function below: logon fills them, and main ends the session,
   detaches, and frees only the environment handle. */
static OCIEnv* env;
static OCIError* err;
static OCIServer* srv;
static OCISvcCtx* svc;
static OCISession* ses;

/* Prints the error records of a failed call and returns 0. */
static int check(sword status, const char* what) {
  OraText text[512];
  sb4 code = 0;
  ub4 rec;
  if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_NO_DATA) return 1;
  fprintf(stderr, "ocidemo: %s failed (status %d)\n", what, (int)status);
  for (rec = 1;
       OCIErrorGet(err, rec, NULL, &code, text, sizeof text, OCI_HTYPE_ERROR) == OCI_SUCCESS; rec++)
    fprintf(stderr, "  %s", (char*)text);
  return 0;
}

/* The order matters: attach the server, put it in the service context, set the credentials, begin
   the session, then put the session in the context. If OCIEnvCreate fails, 0 comes back without
   any message. */
static int logon(const char* db, const char* user, const char* password) {
  if (OCIEnvCreate(&env, OCI_THREADED | OCI_OBJECT, NULL, NULL, NULL, NULL, 0, NULL) != OCI_SUCCESS)
    return 0;
  OCIHandleAlloc(env, (void**)&err, OCI_HTYPE_ERROR, 0, NULL);
  OCIHandleAlloc(env, (void**)&srv, OCI_HTYPE_SERVER, 0, NULL);
  OCIHandleAlloc(env, (void**)&svc, OCI_HTYPE_SVCCTX, 0, NULL);
  OCIHandleAlloc(env, (void**)&ses, OCI_HTYPE_SESSION, 0, NULL);
  if (!check(OCIServerAttach(srv, err, (const OraText*)db, (sb4)strlen(db), OCI_DEFAULT),
             "OCIServerAttach"))
    return 0;
  OCIAttrSet(svc, OCI_HTYPE_SVCCTX, srv, 0, OCI_ATTR_SERVER, err);
  OCIAttrSet(ses, OCI_HTYPE_SESSION, (void*)user, (ub4)strlen(user), OCI_ATTR_USERNAME, err);
  OCIAttrSet(ses, OCI_HTYPE_SESSION, (void*)password, (ub4)strlen(password), OCI_ATTR_PASSWORD,
             err);
  if (!check(OCISessionBegin(svc, err, ses, OCI_CRED_RDBMS, OCI_DEFAULT), "OCISessionBegin"))
    return 0;
  /* Only after this do calls made through svc run in the new session. */
  OCIAttrSet(svc, OCI_HTYPE_SVCCTX, ses, 0, OCI_ATTR_SESSION, err);
  return 1;
}

/* Prepares and then executes with iters as the iteration count: 0 for a query, so no row is
   fetched yet, and 1 for DDL. */
static int run(OCIStmt* stmt, const char* sql, ub4 iters) {
  return check(OCIStmtPrepare(stmt, err, (const OraText*)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX,
                              OCI_DEFAULT),
               "OCIStmtPrepare") &&
         check(OCIStmtExecute(svc, stmt, err, iters, 0, NULL, NULL, OCI_DEFAULT), "OCIStmtExecute");
}

static int insert_rows(OCIStmt* stmt) {
  int ids[ROWS] = {1, 2, 3};
  char names[ROWS][NAME_SIZE] = {"alpha", "beta", ""};
  /* An indicator of -1 sends NULL for the third name, so its empty string is never used;
     query_rows later prints it as "(null)". */
  sb2 name_ind[ROWS] = {0, 0, -1};
  OCIBind *b1 = NULL, *b2 = NULL;
  const char* sql = "INSERT INTO demo_items (id, name) VALUES (:id, :name)";
  if (!check(OCIStmtPrepare(stmt, err, (const OraText*)sql, (ub4)strlen(sql), OCI_NTV_SYNTAX,
                            OCI_DEFAULT),
             "OCIStmtPrepare"))
    return 0;
  /* The element size doubles as the stride between array entries: sizeof ids[0] for ids and
     NAME_SIZE for each row of names. */
  OCIBindByName(stmt, &b1, err, (const OraText*)":id", 3, ids, sizeof ids[0], SQLT_INT, NULL, NULL,
                NULL, 0, NULL, OCI_DEFAULT);
  OCIBindByName(stmt, &b2, err, (const OraText*)":name", 5, names, NAME_SIZE, SQLT_STR, name_ind,
                NULL, NULL, 0, NULL, OCI_DEFAULT);
  /* The commit runs only if the array insert succeeded, because && stops at the first failure. */
  return check(OCIStmtExecute(svc, stmt, err, ROWS, 0, NULL, NULL, OCI_DEFAULT), "array insert") &&
         check(OCITransCommit(svc, err, OCI_DEFAULT), "OCITransCommit");
}

static int query_rows(OCIStmt* stmt) {
  int id = 0;
  char name[NAME_SIZE];
  sb2 ind = 0;
  OCIDefine *d1 = NULL, *d2 = NULL;
  sword status;
  ub4 rows = 0;
  /* The defines come after an execute that used 0 iterations, so every row reaches them through
     the fetch loop below. */
  if (!run(stmt, "SELECT id, name FROM demo_items ORDER BY id", 0)) return 0;
  OCIDefineByPos(stmt, &d1, err, 1, &id, sizeof id, SQLT_INT, NULL, NULL, NULL, OCI_DEFAULT);
  OCIDefineByPos(stmt, &d2, err, 2, name, sizeof name, SQLT_STR, &ind, NULL, NULL, OCI_DEFAULT);
  /* Fetches one row per call into id, name and ind. The loop stops on OCI_NO_DATA at the end, or
     on an error that check then reports. */
  while ((status = OCIStmtFetch(stmt, err, 1, OCI_FETCH_NEXT, OCI_DEFAULT)) == OCI_SUCCESS) {
    printf("%d %s\n", id, ind == -1 ? "(null)" : name);
    rows++;
  }
  if (!check(status, "OCIStmtFetch")) return 0;
  /* This overwrites the local counter with the statement's row count, which is what gets printed. */
  OCIAttrGet(stmt, OCI_HTYPE_STMT, &rows, NULL, OCI_ATTR_ROW_COUNT, err);
  printf("rows: %u\n", rows);
  return 1;
}

int main(int argc, char** argv) {
  OCIStmt* stmt = NULL;
  int ok;
  if (argc != 4) {
    fprintf(stderr, "usage: ocidemo <database> <user> <password>\n");
    return 2;
  }
  ok = logon(argv[1], argv[2], argv[3]);
  if (ok) {
    OCIHandleAlloc(env, (void**)&stmt, OCI_HTYPE_STMT, 0, NULL);
    /* The && chain skips each later step once one of them fails. */
    ok = run(stmt, "CREATE TABLE demo_items (id NUMBER(10) PRIMARY KEY, name VARCHAR2(20))", 1) &&
         insert_rows(stmt) && query_rows(stmt);
    /* A failing statement reports its error; the program goes on. */
    if (ok && run(stmt, "SELECT missing_column FROM no_such_table", 0)) ok = 0;
    /* The table is dropped only when every earlier step succeeded. */
    if (ok) ok = run(stmt, "DROP TABLE demo_items", 1);
    /* These run whenever logon succeeded, even after a failed statement. */
    OCISessionEnd(svc, err, ses, OCI_DEFAULT);
    OCIServerDetach(srv, err, OCI_DEFAULT);
  }
  /* env stays NULL when logon never got far enough to create it. */
  if (env) OCIHandleFree(env, OCI_HTYPE_ENV);
  if (!ok) return 1;
  printf("ocidemo: ok\n");
  return 0;
}
