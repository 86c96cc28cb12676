/* Oracle Call Interface: function prototypes.
 *
 * Included by oci.h. Signatures follow the public OCI reference. Forms of
 * a call that the library does not offer (a LOB read with a callback, a
 * LOB write in pieces) fail with ORA-03001; the README lists them.
 */
#ifndef OCIAP_ORACLE_H
#define OCIAP_ORACLE_H

#include "oci.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Environment, handles, descriptors, attributes, errors */
sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void* ctxp, void* (*malocfp)(void* ctxp, size_t size),
                   void* (*ralocfp)(void* ctxp, void* memptr, size_t newsize),
                   void (*mfreefp)(void* ctxp, void* memptr), size_t xtramem_sz, void** usrmempp);
/* Every handle allocated here and not yet freed with OCIHandleFree is counted by
   live_handle_count, across all environments, so a test can check that each allocation is paired
   with a free. */
sword OCIHandleAlloc(const void* parenth, void** hndlpp, const ub4 type, const size_t xtramem_sz,
                     void** usrmempp);
sword OCIHandleFree(void* hndlp, const ub4 type);
/* An error injected with inject_error("OCIDescriptorAlloc", ...) can only target any database, and
   it makes this call return OCI_ERROR instead of an ORA code. */
sword OCIDescriptorAlloc(const void* parenth, void** descpp, const ub4 type,
                         const size_t xtramem_sz, void** usrmempp);
sword OCIDescriptorFree(void* descp, const ub4 type);
sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                 OCIError* errhp);
/* Sessions that set the same OCI_ATTR_CLIENT_IDENTIFIER share one budget for SQLite's temporary
   files. OCI_ATTR_FOCBK on a server handle installs the callback that a simulated server loss
   calls through failover. */
sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp);
sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos);
sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp,
                  ub4 bufsiz, ub4 type);

/* Servers, sessions, pools, transactions */
sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink, sb4 dblink_len,
                      ub4 mode);
sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
/* A locked account fails with ORA-28000 before any password is checked. A log-on that names no
   user still hashes and records a failure, so its time matches a wrong password. The busy timeout
   and the test functions apply only to sessions begun after they are set. */
sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt, ub4 mode);
sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
/* This call counts as a server round trip, so a simulated server loss can be met here. */
sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype);
/* An injected stall delays pool creation as if the server were slow to answer. Log-ons waiting for
   a slot of a full pool appear in Waits::pool_slot_waiting. */
sword OCIConnectionPoolCreate(OCIEnv* envhp, OCIError* errhp, OCICPool* poolhp, OraText** poolName,
                              sb4* poolNameLen, const OraText* dblink, sb4 dblinkLen, ub4 connMin,
                              ub4 connMax, ub4 connIncr, const OraText* poolUsername,
                              sb4 poolUserLen, const OraText* poolPassword, sb4 poolPassLen,
                              ub4 mode);
sword OCIConnectionPoolDestroy(OCICPool* poolhp, OCIError* errhp, ub4 mode);
/* A break ends a TEST_SLEEP under way, and the sleeping call then fails with ORA-01013. */
sword OCIBreak(void* hndlp, OCIError* errhp);
sword OCIReset(void* hndlp, OCIError* errhp);
sword OCITransStart(OCISvcCtx* svchp, OCIError* errhp, uword timeout, ub4 flags);
/* A commit that spans schemas makes its redo record durable first and then commits the schemas one
   by one. If the server is lost while a transaction is open, the call fails with ORA-25402. An
   injected full log makes the WAL write of a COMMIT fail once. */
sword OCITransCommit(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);
/* This is a server round trip, so a simulated server loss can hit it like a commit. */
sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4 flags);

/* Statements */
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                     ub4 language, ub4 mode);
/* Each call served from the statement cache of the session adds one to statement_cache_hits for
   that service context. */
sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmtp, OCIError* errhp, const OraText* stmt,
                      ub4 stmt_len, const OraText* key, ub4 key_len, ub4 language, ub4 mode);
sword OCIStmtRelease(OCIStmt* stmtp, OCIError* errhp, const OraText* key, ub4 key_len, ub4 mode);
/* Before running another statement, the session reads ahead the rows of its open cursors, within
   the per-session and process-wide read-ahead limits. An injected stall waits before the call
   begins. A change met by a server loss that cannot be replayed fails with ORA-25408. */
sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot* snap_in, OCISnapshot* snap_out, ub4 mode);
/* If a cursor's remaining rows did not fit in the read-ahead limits, the fetch that goes past the
   rows kept fails with ORA-01555. After a failover, OCI_FO_SELECT fetches go on, while
   OCI_FO_SESSION fetches fail with ORA-25401. */
sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode);
sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4 scrollOffset,
                    ub4 mode);
sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep,
                   sb4 value_sz, ub2 dty, void* indp, ub2* alenp, ub2* rcodep, ub4 maxarr_len,
                   ub4* curelep, ub4 mode);
sword OCIBindByName(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, const OraText* placeholder,
                    sb4 placeh_len, void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp,
                    ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
sword OCIBindDynamic(OCIBind* bindp, OCIError* errhp, void* ictxp, OCICallbackInBind icbfp,
                     void* octxp, OCICallbackOutBind ocbfp);
sword OCIStmtGetNextResult(OCIStmt* stmthp, OCIError* errhp, void** result, ub4* rtype, ub4 mode);
sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                     sb4 value_sz, ub2 dty, void* indp, ub2* rlenp, ub2* rcodep, ub4 mode);

/* Explicit describe (tables, views, procedures, functions, packages) */
sword OCIDescribeAny(OCISvcCtx* svchp, OCIError* errhp, void* objptr, ub4 objnm_len, ub1 objptr_typ,
                     ub1 info_level, ub1 objtyp, OCIDescribe* dschp);

/* Fetch in pieces and LOBs */
sword OCIStmtGetPieceInfo(OCIStmt* stmtp, OCIError* errhp, void** hndlpp, ub4* typep, ub1* in_outp,
                          ub4* iterp, ub4* idxp, ub1* piecep);
sword OCIStmtSetPieceInfo(void* hndlp, ub4 type, OCIError* errhp, const void* bufp, ub4* alenp,
                          ub1 piece, const void* indp, ub2* rcodep);
sword OCILobRead(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                 void* bufp, ub4 bufl, void* ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
sword OCILobWrite(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* amtp, ub4 offset,
                  void* bufp, ub4 buflen, ub1 piece, void* ctxp, OCICallbackLobWrite cbfp, ub2 csid,
                  ub1 csfrm);
sword OCILobGetLength(OCISvcCtx* svchp, OCIError* errhp, OCILobLocator* locp, ub4* lenp);
sword OCILobCharSetForm(OCIEnv* envhp, OCIError* errhp, const OCILobLocator* locp, ub1* csfrm);

/* Date and time */
sword OCIDateTimeConstruct(void* hndl, OCIError* err, OCIDateTime* datetime, sb2 yr, ub1 mnth,
                           ub1 dy, ub1 hr, ub1 mm, ub1 ss, ub4 fsec, OraText* timezone,
                           size_t timezone_length);
sword OCIDateTimeGetDate(void* hndl, OCIError* err, const OCIDateTime* date, sb2* yr, ub1* mnth,
                         ub1* dy);
sword OCIDateTimeGetTime(void* hndl, OCIError* err, OCIDateTime* datetime, ub1* hr, ub1* mm,
                         ub1* ss, ub4* fsec);

/* XA: the environment and service context of the XA connection opened
   with "+DB=dbname" (xa.h); null when there is none */
OCIEnv* xaoEnv(OraText* dbname);
OCISvcCtx* xaoSvcCtx(OraText* dbname);

/* Character sets (the environment character set is UTF-8) */
size_t OCIMultiByteStrlen(void* envhp, const OraText* str);
sword OCICharSetToUnicode(void* envhp, ub2* dst, size_t dstlen, const OraText* src, size_t srclen,
                          size_t* rsize);
/* Converts in the opposite direction to OCICharSetToUnicode, from ub2 units into the environment's
   UTF-8 text. */
sword OCIUnicodeToCharSet(void* envhp, OraText* dst, size_t dstlen, const ub2* src, size_t srclen,
                          size_t* rsize);

#ifdef __cplusplus
}
#endif

#endif /* OCIAP_ORACLE_H */
