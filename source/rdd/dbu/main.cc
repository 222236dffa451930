// orva-dbu: inspect and maintain DBF tables with the server's own drivers.
//   orva-dbu struct TABLE            field structure
//   orva-dbu dump [--raw] TABLE      the table as JSON (the manifests' schema)
//   orva-dbu check TABLE             read every record and memo; exit 1 on damage or a hot
//                                    journal (--rollback rolls it back first)
//   orva-dbu pack TABLE | zap TABLE  remove deleted / all records
//   orva-dbu index TABLE --tag T --key EXPR [--for EXPR] [--unique] [--descend] [--bag B]
//   orva-dbu reindex TABLE           rebuild the orders of the --index bags (and the
//                                    structural bag of a DBFCDX table)
//   orva-dbu seek TABLE --tag T --key K [--type C|N|D|L] [--soft] [--last] [--deleted-on]
//   orva-dbu walk TABLE --tag T [--top K] [--bottom K] [--type C|N|D|L] [--deleted-on]
// Options: --ntx / --cdx or --driver DBFNTX|DBFCDX pick the driver (default: from the memo
// kind), --shared, --cp ID the codepage of the table (and of the output), --index BAG
// (repeatable) the index bags to open; dump lists their orders and check checks them.
//   orva-dbu eval EXPR TABLE         the expression's value on every record (recno TAB value)
//   orva-dbu eval-cases CASES.json [--table TABLE.dbf]
//                                    runs an expression case file; one FAIL line per failing
//                                    case, last "N passed, M failed"; exit 0 when none failed
//   orva-dbu demo DIR [--records N]  writes the demo table DIR/people.dbf (.fpt, .cdx)
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "rdd/db_error.h"
#include "rdd/dbu/demo_table.h"
#include "rdd/dbu/eval_cases.h"
#include "rdd/dbf_table.h"
#include "rdd/dbf_work_area.h"
#include "rdd/dbu/order_commands.h"
#include "rdd/order_dump.h"
#include "rdd/table_dump.h"
#include "rdd/write_journal.h"
#include "xbase/codepage.h"
#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/settings.h"

namespace {

using namespace orva::rdd;

const char kUsage[] =
    "usage: orva-dbu [options] COMMAND TABLE [order options]\n"
    "       orva-dbu [options] eval EXPR TABLE\n"
    "       orva-dbu demo DIR [--records N]\n"
    "       orva-dbu eval-cases CASES.json [--table TABLE.dbf]\n"
    "\n"
    "Inspects and maintains DBF tables with the server's own drivers.\n"
    "\n"
    "commands:\n"
    "  struct TABLE     the field structure and the record count\n"
    "  dump TABLE       the table (and its orders) as JSON\n"
    "  check TABLE      reads every record, memo and order; exit status 1 on damage or\n"
    "                   on a journal of an unfinished change (see --rollback)\n"
    "  pack TABLE       removes the deleted records\n"
    "  zap TABLE        removes all records\n"
    "  index TABLE      creates an order (--tag, --key, --for, --unique, --descend, --bag)\n"
    "  reindex TABLE    rebuilds the orders of the --index bags and the structural bag\n"
    "  seek TABLE       seeks --key in the order --tag\n"
    "  walk TABLE       lists the order --tag (between --top and --bottom)\n"
    "  eval EXPR TABLE  the expression's value on every record (recno TAB value)\n"
    "  demo DIR         writes the demo table people.dbf with a memo and a CDX bag\n"
    "  eval-cases CASES.json   runs an expression case file (on --table or its own table);\n"
    "                   one FAIL line per failing case, last \"N passed, M failed\"\n"
    "\n"
    "options:\n"
    "  --ntx, --cdx, --driver DBFNTX|DBFCDX   the driver (default: from the table's header)\n"
    "  --shared         open the table shared\n"
    "  --raw            dump raw field bytes\n"
    "  --rollback       check: roll a journal of an unfinished change back first\n"
    "  --cp ID          the codepage of the table and of the output\n"
    "  --index BAG      an index bag to open (repeatable)\n"
    "  --records N      demo: the number of records (default 5000)\n"
    "  -h, --help       this text\n"
    "\n"
    "order options:\n"
    "  --tag T          the order (tag) name\n"
    "  --key K          index: the key expression; seek: the key value\n"
    "  --for EXPR       index: the FOR condition\n"
    "  --bag B          index: the bag file to create the order in\n"
    "  --unique, --descend   index: unique keys, descending order\n"
    "  --type C|N|D|L   seek, walk: the type of --key, --top, --bottom\n"
    "  --top K, --bottom K   walk: the scope\n"
    "  --soft, --last   seek: soft seek, find the last match\n"
    "  --deleted-on     SET DELETED ON while seeking and walking\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

Driver guessDriver(const std::string& path) {
  // A DBT memo or a version byte without FPT/SMT marks a DBFNTX table.
  PosixFile f;
  uint8_t v = 0;
  if (f.open(path, true) == 0) f.readAt(0, &v, 1);
  return (v == 0x83 || v == 0x87) ? Driver::Ntx : Driver::Cdx;
}

// Reads every record and memo; reports each damaged one. Answers true when all is well.
bool check(DbfTable& table) {
  int problems = 0;
  const DbfLayout& l = table.layout();
  uint32_t count = table.recCount();
  if (l.header.recCount > count) {
    std::printf("header counts %u records, the file holds %u\n", l.header.recCount, count);
    ++problems;
  } else if (l.header.recCount < count) {
    std::printf("note: the file holds %u records beyond the header's count %u\n", count - l.header.recCount,
                l.header.recCount);
  }
  for (uint32_t n = 1; n <= count; ++n) {
    table.goTo(n);
    for (size_t i = 0; i < l.fields.size(); ++i) {
      if (l.fields[i].hidden()) continue;
      try {
        (void)table.getValue(i);
      } catch (const DbError& e) {
        std::printf("record %u field %s: %s\n", n, l.fields[i].name.c_str(), e.what());
        ++problems;
      }
    }
  }
  if (problems == 0) std::printf("ok: %u records\n", count);
  else std::printf("%d problems\n", problems);
  return problems == 0;
}

// Evaluates an expression on every record, in natural order (SET DELETED OFF).
int evalCommand(const std::string& text, const std::string& path, int driver, const std::string& codepage) {
  orva::xbase::Expression expr = orva::xbase::Expression::compile(text);
  if (!codepage.empty()) orva::xbase::threadSettings().codepage = codepage;
  TableOpenOptions oo;
  oo.driver = driver == 1 ? Driver::Ntx : driver == 2 ? Driver::Cdx : guessDriver(path);
  oo.shared = true;
  oo.readOnly = true;
  oo.codepage = codepage;
  std::string alias = orva::asciiUpper(std::filesystem::path(path).stem().string());
  auto area = DbfWorkArea::open(path, alias, oo);
  for (area->goTop(); !area->eof(); area->skip(1)) {
    orva::xbase::Value v = expr.eval(area.get());
    std::printf("%u\t%s\n", area->recno(), orva::xbase::valueToText(v).c_str());
  }
  return 0;
}

int run(int argc, char** argv) {
  bool raw = false, shared = false, rollback = false;
  std::string codepage;
  int driver = 0;
  std::vector<std::string> args;
  dbu::OrderOptions orderOptions;
  uint32_t demoRecords = 5000;
  std::string caseTable;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--table" && i + 1 < argc) {
      caseTable = argv[++i];
    } else if (a == "--records" && i + 1 < argc) {
      const long n = std::strtol(argv[++i], nullptr, 10);
      if (n < 1 || n > 10000000) return usage();
      demoRecords = static_cast<uint32_t>(n);
    } else if (a == "--driver" && i + 1 < argc) {
      std::string d = argv[++i];
      if (d == "DBFNTX") driver = 1;
      else if (d == "DBFCDX") driver = 2;
      else return usage();
    } else if (dbu::parseOption(argc, argv, i, orderOptions)) {
      continue;
    } else if (a == "--raw") raw = true;
    else if (a == "--rollback") rollback = true;
    else if (a == "--shared") shared = true;
    else if (a == "--ntx") driver = 1;
    else if (a == "--cdx") driver = 2;
    else if (a == "--cp" && i + 1 < argc) codepage = argv[++i];
    else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "orva-dbu: unknown option %s\n", a.c_str());
      return usage();
    } else args.push_back(a);
  }
  if (args.size() == 2 && args[0] == "demo") return dbu::makeDemoTable(args[1], demoRecords);
  if (args.size() == 3 && args[0] == "eval") return evalCommand(args[1], args[2], driver, codepage);
  if (args.size() == 2 && args[0] == "eval-cases")
    return dbu::printEvalCases(dbu::runEvalCases(args[1], caseTable), stdout);
  if (args.size() != 2 || !caseTable.empty()) return usage();
  const std::string& cmd = args[0];
  const std::string& path = args[1];
  if (cmd != "struct" && cmd != "dump" && cmd != "check" && cmd != "pack" && cmd != "zap" &&
      !dbu::isOrderCommand(cmd))
    return usage();
  if (!codepage.empty()) {
    if (orva::xbase::findCodepage(codepage) == nullptr) {
      std::fprintf(stderr, "orva-dbu: unknown codepage %s\n", codepage.c_str());
      return 2;
    }
    orva::xbase::threadSettings().codepage = codepage;
  }
  // Opening the table would roll a hot journal back: check reports it unless told to.
  if (cmd == "check" && TableJournal::hot(path)) {
    if (!rollback) {
      std::printf("hot journal %s: an unfinished change (--rollback undoes it)\n", TableJournal::pathFor(path).c_str());
      return 1;
    }
    const JournalRecovery r = TableJournal::recover(path);
    std::printf("journal %s: %s\n", TableJournal::pathFor(path).c_str(),
                r == JournalRecovery::RolledBack ? "rolled back" : "set aside (the files changed since)");
  }
  TableOpenOptions oo;
  oo.codepage = codepage;
  oo.driver = driver == 1 ? Driver::Ntx : driver == 2 ? Driver::Cdx : guessDriver(path);
  oo.shared = shared;
  oo.readOnly = cmd == "struct" || cmd == "dump" || cmd == "check" || cmd == "seek" || cmd == "walk";
  // Reading commands share the table with its other users (and fail on an exclusive one).
  oo.shared = shared || oo.readOnly;
  if (dbu::isOrderCommand(cmd)) {
    auto area = DbfWorkArea::open(path, "DBU", oo);
    int status = dbu::runOrderCommand(cmd, *area, orderOptions);
    area->close();
    return status;
  }
  // A DBFCDX table's structural bag opens with it (AUTOPEN), so its orders are dumped too.
  std::error_code ec;
  bool structural = oo.driver == Driver::Cdx &&
                    std::filesystem::exists(std::filesystem::path(path).replace_extension(".cdx"), ec);
  if ((!orderOptions.bags.empty() || structural) && (cmd == "dump" || cmd == "check")) {
    auto area = DbfWorkArea::open(path, "DBU", oo);
    OrderSet& orders = dbu::openOrders(*area, orderOptions);
    bool ok = true;
    if (cmd == "dump") {
      DumpOptions d;
      d.raw = raw;
      std::string json = dumpTableJson(area->table(), d);
      json.pop_back();  // the closing brace: the orders join the object
      std::cout << json << ",\"orders\":" << dumpOrdersJson(*area, orders) << "}\n";
    } else {
      ok = check(area->table());
      for (const auto& p : checkOrderTrees(orders)) {
        std::printf("%s\n", p.c_str());
        ok = false;
      }
      for (const auto& p : checkOrders(*area, orders)) {
        std::printf("%s\n", p.c_str());
        ok = false;
      }
      if (ok) std::printf("ok: %zu orders\n", orders.count());
    }
    area->close();
    return ok ? 0 : 1;
  }
  auto table = DbfTable::open(path, oo);
  if (cmd == "struct") {
    for (const auto& f : table->layout().fields) {
      if (f.hidden()) continue;
      std::printf("%-10s %c %5u %3u\n", f.name.c_str(), f.type, f.len, f.structDec());
    }
    std::printf("records: %u\n", table->recCount());
  } else if (cmd == "dump") {
    DumpOptions d;
    d.raw = raw;
    std::cout << dumpTableJson(*table, d) << "\n";
  } else if (cmd == "check") {
    if (!check(*table)) return 1;
  } else if (cmd == "pack") {
    table->pack();
    std::printf("packed: %u records\n", table->recCount());
  } else if (cmd == "zap") {
    table->zap();
    std::printf("zapped\n");
  } else {
    return usage();
  }
  table->close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const DbError& e) {
    std::fprintf(stderr, "orva-dbu: error %d/%d (os %d): %s\n", e.genCode(), e.subCode(), e.osCode(), e.what());
    return 1;
  } catch (const orva::xbase::RuntimeError& e) {
    std::fprintf(stderr, "orva-dbu: error %d/%d (os %d): %s\n", e.genCode, e.subCode, e.osCode,
                 orva::xbase::errorMessage(e).c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orva-dbu: %s\n", e.what());
    return 1;
  }
}
