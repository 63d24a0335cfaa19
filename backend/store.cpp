/*
 * Picks the database engine from the prefix of the db string; make() asks is_postgres() and passes
 * the string on unchanged.
 */
#include "backend/store.h"

#include "backend/pg_store.h"
#include "backend/sqlite_store.h"

namespace vt {

bool Store::is_postgres(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> Store::make(const std::string& db) {
  if (is_postgres(db)) return std::make_unique<PgStore>(db);
  return std::make_unique<SqliteStore>(db);
}

}  // namespace vt
