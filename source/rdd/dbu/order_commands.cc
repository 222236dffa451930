/*
 * Turns command-line words into order options and runs one order command on an open table. The
 * caller feeds words to parseOption until the options are filled, then passes them to
 * runOrderCommand, which opens the listed bags before it looks at the command. Building and
 * rebuilding flush the work area and print a line of text; searching and walking first need an
 * order in focus and print one JSON object.
 */
#include "rdd/dbu/order_commands.h"

#include <cstdio>
#include <iostream>

#include "rdd/json_writer.h"
#include "rdd/order_key.h"
#include "xbase/settings.h"

namespace orva::rdd::dbu {

bool takesValue(const std::string& a) {
  return a == "--index" || a == "--tag" || a == "--key" || a == "--for" || a == "--bag" || a == "--type" ||
         a == "--top" || a == "--bottom";
}

// A value option in last place, with nothing after it, gives false just like an unknown word, and
// i then stays where it was.
bool parseOption(int argc, char** argv, int& i, OrderOptions& o) {
  std::string a = argv[i];
  if (a == "--unique") o.unique = true;
  else if (a == "--descend") o.descend = true;
  else if (a == "--soft") o.soft = true;
  else if (a == "--last") o.last = true;
  else if (a == "--deleted-on") o.deletedOn = true;
  else if (!takesValue(a) || i + 1 >= argc) return false;
  else {
    std::string v = argv[++i];
    if (a == "--index") o.bags.push_back(v);
    else if (a == "--tag") o.tag = v;
    else if (a == "--key") o.key = v;
    else if (a == "--for") o.forExpr = v;
    else if (a == "--bag") o.bag = v;
    else if (a == "--type") o.type = v;
    else if (a == "--top") o.top = v, o.haveTop = true;
    else if (a == "--bottom") o.bottom = v, o.haveBottom = true;
  }
  return true;
}

OrderSet& openOrders(DbfWorkArea& area, const OrderOptions& o) {
  OrderSet& orders = OrderSet::attach(area);
  for (const auto& b : o.bags) orders.addBag(b);
  return orders;
}

// runOrderCommand runs walk for any word it does not recognise, so this test has to come first.
bool isOrderCommand(const std::string& cmd) {
  return cmd == "index" || cmd == "reindex" || cmd == "seek" || cmd == "walk";
}

namespace {

// Order numbers start at 1 here: 0 means not found, and the caller turns it into exit status 2
// before using n.
int focusTag(OrderSet& orders, const OrderOptions& o) {
  int n = orders.find(xbase::Value::string(o.tag));
  if (n == 0) std::fprintf(stderr, "orva-dbu: no order %s (open its bag with --index)\n", o.tag.c_str());
  orders.setFocus(n);
  return n;
}

char keyType(OrderSet& orders, int n, const OrderOptions& o) {
  if (!o.type.empty()) return o.type[0];
  return orders.tag(n).spec().keyType;
}

}  // namespace

int runOrderCommand(const std::string& cmd, DbfWorkArea& area, const OrderOptions& o) {
  OrderSet& orders = openOrders(area, o);
  // Written on every call, also with false, so an earlier value on this thread does not carry
  // over.
  xbase::threadSettings().deleted = o.deletedOn;
  if (cmd == "index") {
    if (o.key.empty() || (o.tag.empty() && o.bag.empty())) {
      std::fprintf(stderr, "orva-dbu: index needs --key and --tag or --bag\n");
      return 2;
    }
    OrderCreateRequest r;
    r.bag = o.bag;
    r.tag = o.tag;
    r.keyExpr = o.key;
    r.unique = o.unique;
    r.conditions.forExpr = o.forExpr;
    r.conditions.descending = o.descend;
    r.conditions.additive = true;
    int n = orders.create(r);
    area.flush();
    std::printf("order %s: %llu keys in %s\n", orders.tag(n).spec().name.c_str(),
                static_cast<unsigned long long>(orders.keyCount()), orders.bag(n).path().c_str());
    return 0;
  }
  if (cmd == "reindex") {
    orders.rebuild();
    area.flush();
    std::printf("rebuilt %zu orders\n", orders.count());
    return 0;
  }
  int n = focusTag(orders, o);
  if (n == 0) return 2;
  char type = keyType(orders, n, o);
  // At end of file the output shows this number instead of recno(): with 10 records it is 11.
  uint32_t phantom = area.lastRec() + 1;
  std::string out;
  JsonWriter w(out);
  if (cmd == "seek") {
    // Here the key option is the text to look for, while index takes it as the key expression.
    bool found = area.seek(keyFromText(o.key, type), o.soft, o.last);
    w.beginObject();
    w.key("found").boolean(found);
    w.key("eof").boolean(area.eof());
    w.key("bof").boolean(area.bof());
    w.key("recno").unsignedNumber(area.eof() ? phantom : area.recno());
    w.endObject();
  } else {
    // Bounds go in before the count and the moves below, so that these run with them in place.
    if (o.haveTop) orders.setScope(true, keyFromText(o.top, type));
    if (o.haveBottom) orders.setScope(false, keyFromText(o.bottom, type));
    w.beginObject();
    w.key("keycount").unsignedNumber(orders.keyCount());
    area.goBottom();
    w.key("gobottom_recno").unsignedNumber(area.eof() ? phantom : area.recno());
    w.key("recnos").beginArray();
    // goTop restarts from the first record after goBottom moved away; if it lands at end of file,
    // the array stays empty.
    for (area.goTop(); !area.eof(); area.skip(1)) w.unsignedNumber(area.recno());
    w.endArray();
    w.endObject();
  }
  std::cout << out << "\n";
  return 0;
}

}  // namespace orva::rdd::dbu
