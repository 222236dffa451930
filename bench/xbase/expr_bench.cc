// Evaluation speed of typical index keys and conditions, per record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "xbase/date.h"
#include "xbase/expression.h"
#include "xbase/serialize.h"

namespace orva::xbase {
namespace {

// People records in memory: NAME C(30), CITY C(20), AGE N(3,0), BORN D.
class PeopleArea : public RecordSource {
 public:
  // The text fields are padded with blanks and have no closing zero, so they must be read with
  // their full lengths.
  struct Rec {
    char name[30];
    char city[20];
    int age;
    int32_t born;
  };
  PeopleArea() {
    const char* names[] = {"Smith", "Jones", "Miller", "Brown", "Taylor", "Wilson", "Moore", "Clark"};
    const char* cities[] = {"Berlin", "Bonn", "Hamburg", "Munich", "Bremen", "Dresden"};
    // The values follow from i, so each run sees the same data: i = 7 gives "Clark 7", Bonn, age
    // 7, born 8 August 1937.
    for (int i = 0; i < 1024; ++i) {
      Rec r;
      std::memset(r.name, ' ', sizeof r.name);
      std::memset(r.city, ' ', sizeof r.city);
      const std::string n = std::string(names[i % 8]) + " " + std::to_string(i);
      std::memcpy(r.name, n.data(), n.size());
      std::memcpy(r.city, cities[i % 6], std::strlen(cities[i % 6]));
      r.age = i % 90;
      // Days stay within 1 to 28, which makes the date valid in every month.
      r.born = julianFromCivil(1930 + i % 80, 1 + i % 12, 1 + i % 28);
      recs_.push_back(r);
    }
  }
  // The mask wraps 1023 to 0 without a branch. It works because the record count is a power of two
  // and must change together with it.
  void next() { cur_ = (cur_ + 1) & 1023; }

  int fieldCount() const override { return 4; }
  // Field numbers start at 1 in this interface, hence the f - 1 here and below; they are not
  // range-checked.
  std::string_view fieldName(int f) const override {
    static const char* kNames[] = {"NAME", "CITY", "AGE", "BORN"};
    return kNames[f - 1];
  }
  char fieldType(int f) const override { return "CCND"[f - 1]; }
  int fieldLen(int f) const override {
    static const int kLens[] = {30, 20, 3, 8};
    return kLens[f - 1];
  }
  int fieldDec(int) const override { return 0; }
  // Text is handed out at full field width, blanks included, from storage that stays unchanged
  // after construction. Any number other than 1 to 3 gives the date.
  void getField(int f, Value& out) override {
    const Rec& r = recs_[cur_];
    switch (f) {
      case 1: out = Value::stringView(std::string_view(r.name, 30)); break;
      case 2: out = Value::stringView(std::string_view(r.city, 20)); break;
      case 3: out = Value::integer(r.age, 3); break;
      default: out = Value::date(r.born); break;
    }
  }
  void putField(int, const Value&) override {}
  uint32_t recno() const override { return static_cast<uint32_t>(cur_ + 1); }
  uint32_t lastRec() const override { return 1024; }
  bool deleted() const override { return false; }
  bool eof() const override { return false; }
  bool bof() const override { return false; }
  std::string_view alias() const override { return "PEOPLE"; }

 private:
  std::vector<Rec> recs_;
  size_t cur_ = 0;
};

// Compiles once, then evaluates against a different record in each iteration, reusing one result
// value. The step to the next record is part of the measured time.
void runExpr(benchmark::State& state, const char* text) {
  PeopleArea area;
  const Expression e = Expression::compile(text);
  Value out;
  size_t sink = 0;
  for (auto _ : state) {
    e.evalInto(&area, out);
    // Consumes the result so that the evaluation cannot be dropped. Anything but a string is read
    // as a logical, so text must yield one of the two; the NAME and BORN key adds 30 + 8 = 38.
    sink += out.isString() ? out.strLen() : static_cast<size_t>(out.asLogical());
    area.next();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}

void BM_KeyUpperNameDtosBorn(benchmark::State& s) { runExpr(s, "UPPER(NAME)+DTOS(BORN)"); }
// Ages run from 0 to 89, so the first comparison is true for 72 of the 90 values.
void BM_CondAgeAndCity(benchmark::State& s) { runExpr(s, "AGE >= 18 .AND. CITY = \"B\""); }
void BM_KeyStrAgeDtos(benchmark::State& s) { runExpr(s, "STR(AGE,3)+DTOS(BORN)"); }
// A bare field reference, as a measure of what the longer expressions pay for field access alone.
void BM_FieldOnly(benchmark::State& s) { runExpr(s, "NAME"); }

// Compiles the text of the first key benchmark, so the cost of compiling can be set against that
// of one evaluation.
void BM_Compile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Expression::compile("UPPER(NAME)+DTOS(BORN)"));
}

void BM_SerializeArray(benchmark::State& state) {
  // Built outside the loop, with an integer, a string, a fraction and a date, so that several
  // value types are serialized in each iteration.
  Value v = Value::array({Value::integer(1), Value::string("abc  "), Value::number(1.5), Value::date(2460341)});
  for (auto _ : state) benchmark::DoNotOptimize(serialize(v, kSerializeNumSize));
}

BENCHMARK(BM_KeyUpperNameDtosBorn);
BENCHMARK(BM_CondAgeAndCity);
BENCHMARK(BM_KeyStrAgeDtos);
BENCHMARK(BM_FieldOnly);
BENCHMARK(BM_Compile);
BENCHMARK(BM_SerializeArray);

}  // namespace
}  // namespace orva::xbase

BENCHMARK_MAIN();
