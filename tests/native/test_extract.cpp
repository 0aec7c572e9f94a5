// Unit tests of the extraction logic without Python: the vocabulary, the
// walk and source validation run on trees built by hand, including trees far
// deeper than the parser accepts today and templates with many thousands of
// markers.
#include <pthread.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "extract/inventory.h"
#include "extract/validate.h"
#include "extract/walk.h"
#include "ir/line_index.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/stack_limit.h"

using namespace qv;
using namespace qv::ir;

// Incremented by every failing CHECK and by a thread that cannot start; main prints "failed" and
// exits 1 when it is nonzero.
static int failures = 0;
// Every tree of these tests lives here, for the whole run.
static Arena arena;
// The do/while(0) wrapper makes CHECK one statement, so it nests safely under an unbraced if. A
// failed check prints its source line and condition text and lets the test carry on.
#define CHECK(cond) do { if (!(cond)) { std::printf("FAIL line %d: %s\n", __LINE__, #cond); ++failures; } } while (0)

// The range runs from start to start plus the identifier's length, so name("h", 18) covers 18 to
// 19. The identifier text is stored in the arena, so it outlives the local string.
static Expr name(const char* id, std::uint32_t start) {
    std::string text(id);
    return Expr(Range{start, start + static_cast<std::uint32_t>(text.size())}, Name{arena.text(text), ExprContext::Load});
}
// The range runs from the callee's start to `end`. The callee is boxed and the arguments are
// copied into an arena sequence, so the vector may go away once this returns.
static Expr call(Expr func, std::vector<Expr> args, std::uint32_t end) {
    Call c;
    Range range{func.range.start, end};
    c.func = arena.box(std::move(func));
    c.args = arena.seq(args.data(), args.size());
    return Expr(range, std::move(c));
}
// The statement takes its value's range, so line numbers come from the expression's start offset.
static Stmt statement(Expr value) {
    ExprStmt s;
    Range range = value.range;
    s.value = arena.box(std::move(value));
    return Stmt(range, std::move(s));
}
// orelse is left empty; deep_elif_chain fills it afterwards.
static Stmt if_statement(Expr test, std::vector<Stmt> body, std::uint32_t start, std::uint32_t end) {
    If s;
    s.test = arena.box(std::move(test));
    s.body = arena.seq(body.data(), body.size());
    return Stmt(Range{start, end}, std::move(s));
}

static Stmt pass_statement() { return Stmt(Range{0, 0}, Pass{}); }

// --- deep trees -------------------------------------------------------------

// Runs `body` on a new thread whose stack is `bytes` large.
static void on_thread(std::size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // needs; `body` travels through the void* argument.
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The const_cast only fits the pointer to the void* parameter; the thread reads `body` through
    // a const pointer.
    if (pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)) != 0) {
        std::printf("FAIL: cannot start a thread\n");
        ++failures;
    } else {
        // Joining before returning keeps `body`, and everything it captures by reference, alive
        // for as long as the thread runs.
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
}

// "ran" when `step` returned, "exhausted" when it ran out of stack with the
// extraction wording.
template <class Step>
static std::string outcome(Step&& step) {
    // Only stack::Exhausted is turned into text; any other exception propagates to the caller.
    try {
        step();
        return "ran";
    } catch (const stack::Exhausted& e) {
        return std::string("exhausted during ") + e.during;
    }
}

// The nesting depth used by every deep tree below.
constexpr std::size_t kDeep = 30000;

static Expr insert_call() {
    std::vector<Expr> args;
    args.push_back(name("t", 0));
    args.push_back(name("v", 0));
    return call(name("quorvel_insert", 0), std::move(args), 0);
}

// One statement whose value nests `quorvel_insert(t, v)` kDeep levels down
// through one kind of chain; `segment` is the path step of one level.
struct DeepChain {
    const char* segment;
    Expr (*wrap)(Expr inner);
};

// Each level puts the previous expression under an Attribute, adding one "/value" step to the
// insert's path.
static Expr wrap_attribute(Expr inner) {
    Attribute a;
    a.value = arena.box(std::move(inner));
    a.attr = arena.text("b");
    return Expr(Range{0, 0}, std::move(a));
}
// The inner expression goes on the left and a plain name on the right, so each level adds a
// "/left" step.
static Expr wrap_operator(Expr inner) {
    BinOp b;
    b.left = arena.box(std::move(inner));
    b.op = BinOperator::Add;
    b.right = arena.box(name("a", 0));
    return Expr(Range{0, 0}, std::move(b));
}
// The inner expression becomes the callee of an argument-less call, adding a "/func" step.
static Expr wrap_call(Expr inner) { return call(std::move(inner), {}, 0); }

// For example, repeated("/value", 3) gives "/value/value/value".
static std::string repeated(const char* segment, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += segment;
    return out;
}

// kDeep nested `elif a:` clauses, the innermost one holding the insert.
static Module deep_elif_chain() {
    // The innermost if holds the insert. Each loop pass wraps the current if as the only orelse
    // statement of a new if whose body is pass. That makes kDeep ifs in all and kDeep - 1
    // "/orelse[0]" steps above the insert.
    std::vector<Stmt> body;
    body.push_back(statement(insert_call()));
    Stmt current = if_statement(name("a", 0), std::move(body), 0, 0);
    for (std::size_t i = 1; i < kDeep; ++i) {
        std::vector<Stmt> inner;
        inner.push_back(pass_statement());
        Stmt outer = if_statement(name("a", 0), std::move(inner), 0, 0);
        // `current` is moved into the new if before being reassigned, so each if is owned exactly
        // once.
        outer.as<If>().orelse.push_back(arena, std::move(current));
        current = std::move(outer);
    }
    Module m;
    m.body.push_back(arena, std::move(current));
    return m;
}

// Every walk of extraction and validation, on a 128 KiB stack: each either
// finishes or fails with stack::Exhausted; on a large stack each finishes
// and reaches the bottom of the tree.
static void check_deep_module(const Module& m, const std::string& deep_path, bool statement_nesting) {
    const std::string source = "quorvel_insert(t, v)\n";
    std::string inventory, authored, placement;
    // The results are captured by reference; on_thread joins before returning, so they are filled
    // in by the time the checks below read them.
    on_thread(128 * 1024, [&] {
        inventory = outcome([&] { extract::extract_template_inventory(m, source, 1); });
        authored = outcome([&] { extract::find_authored_insert(m, source); });
        placement = outcome([&] { extract::find_placement_error(m, source); });
    });
    // Both extraction walks run out of the small stack on every chain. Placement validation does
    // so only when the nesting is made of statements; expression chains let it finish.
    CHECK(inventory == "exhausted during template extraction");
    CHECK(authored == "exhausted during template extraction");
    CHECK(placement == (statement_nesting ? "exhausted during template extraction" : "ran"));

    // Run again on the calling thread, whose stack is the 512 MiB one set in main: all three
    // finish. The first record is the insert seen as production.supply, with a path that reaches
    // the bottom of the chain.
    auto records = extract::extract_template_inventory(m, source, 1);
    CHECK(!records.empty() && records[0].inventory_kind() == "production.supply" && records[0].ast_path == deep_path);
    auto error = extract::find_authored_insert(m, source);
    CHECK(error && error->ends_with("at line 1"));
    CHECK(!extract::find_placement_error(m, source));
}

static void deep_trees() {
    for (DeepChain chain : {DeepChain{"/value", wrap_attribute}, DeepChain{"/left", wrap_operator},
                            DeepChain{"/func", wrap_call}}) {
        Expr value = insert_call();
        // kDeep wraps of one kind, giving the path "body[0]/value" followed by kDeep copies of the
        // segment.
        for (std::size_t i = 0; i < kDeep; ++i) value = chain.wrap(std::move(value));
        Module m;
        m.body.push_back(arena, statement(std::move(value)));
        check_deep_module(m, "body[0]/value" + repeated(chain.segment, kDeep), false);
    }
    // The statement chain adds kDeep - 1 orelse steps, and then the innermost body's expression
    // statement.
    check_deep_module(deep_elif_chain(), "body[0]" + repeated("/orelse[0]", kDeep - 1) + "/body[0]/value", true);
}

// --- many markers -----------------------------------------------------------

static std::string numbered(const char* stem, std::size_t i) { return stem + std::to_string(i); }

// n block holes, then n decorator-form inserts repeating them, n
// `quorvel_pass` of carriers nothing supplies, one export, and n
// `quorvel_pass` of the exported carrier.
static Module many_markers(std::size_t n) {
    // Body indexes: 0..n-1 hold the holes, n..2n-1 the decorated functions, 2n..3n-1 the x passes,
    // 3n the export, and 3n+1..4n the y passes.
    Module m;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Expr> args;
        args.push_back(name(numbered("h", i).c_str(), 0));
        WithItem item;
        // Each statement is `with quorvel_hole(h_i) as quorvel_fallback: pass`.
        item.context_expr = arena.box(call(name("quorvel_hole", 0), std::move(args), 0));
        item.optional_vars = arena.box(name("quorvel_fallback", 0));
        With w;
        w.items.push_back(arena, std::move(item));
        w.body.push_back(arena, pass_statement());
        m.body.push_back(arena, Stmt(Range{0, 0}, std::move(w)));
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Expr> args;
        args.push_back(name(numbered("h", i).c_str(), 0));
        FunctionDef d;
        d.name = arena.text(numbered("f", i));
        d.body.push_back(arena, pass_statement());
        // f_i is decorated with quorvel_insert(h_i), naming the same hole as statement i.
        d.decorator_list.push_back(arena, call(name("quorvel_insert", 0), std::move(args), 0));
        m.body.push_back(arena, Stmt(Range{0, 0}, arena.box(std::move(d))));
    }
    // Appends the expression statement `callee(argument)` to the module.
    auto marker = [&](const char* callee, const std::string& argument) {
        std::vector<Expr> args;
        args.push_back(name(argument.c_str(), 0));
        m.body.push_back(arena, statement(call(name(callee, 0), std::move(args), 0)));
    };
    // Each x carrier has its own name, so none of them is supplied.
    for (std::size_t i = 0; i < n; ++i) marker("quorvel_pass", numbered("__quorvel_assign__x", i));
    // The export yields both a demand and a supply record for y.
    marker("quorvel_export", "__quorvel_assign__y");
    // Every y pass also yields a demand and a supply, since y is exported.
    for (std::size_t i = 0; i < n; ++i) marker("quorvel_pass", "__quorvel_assign__y");
    return m;
}

// The records of many_markers(n) as the rules define them, and the work of
// the lookups behind them.
static std::uint64_t check_many_markers(std::size_t n) {
    // The expected count 5n+2 is n holes, n repeats, n x demands, 2 for the export and 2n for the
    // y passes. With n = 2000 that is 10002 records.
    const Module m = many_markers(n);
    const std::string source = "x\n";
    const ir::LineIndex lines(source);
    std::vector<extract::MarkerRecord> records;
    extract::WalkCounters counters;
    // The counters record how many comparisons the record lookups made; that number is the return
    // value.
    extract::walk_template_markers(m, lines, extract::collect_import_export_names(m), records, &counters);

    CHECK(records.size() == 5 * n + 2);
    // Returning early stops the loop below from indexing past the end of a short result.
    if (records.size() != 5 * n + 2) return counters.record_lookup_steps;
    bool pattern = true;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& hole = records[i];
        const auto& repeat = records[n + i];
        const auto& missing = records[2 * n + i];
        // After the export's pair at 3n and 3n+1, y's demand and supply alternate. For i = 0 and n
        // = 2000, these are records 6002 and 6003, and the supply's path is body[6001]/value.
        const auto& demand = records[3 * n + 2 + 2 * i];
        const auto& supply = records[3 * n + 3 + 2 * i];
        const std::string index = std::to_string(i);
        pattern = pattern && hole.inventory_kind() == "hole.block" && hole.resource_name == "h" + index &&
                  hole.ast_path == "body[" + index + "]" && repeat.inventory_kind() == "hole.block" &&
                  repeat.resource_name == "h" + index &&
                  repeat.ast_path == "body[" + std::to_string(n + i) + "]/decorator_list[0]" &&
                  repeat.owner_path == std::vector<std::string>{"f" + index} &&
                  missing.inventory_kind() == "identifier.demand" &&
                  missing.resource_name == "__quorvel_assign__x" + index &&
                  demand.inventory_kind() == "identifier.demand" && supply.inventory_kind() == "identifier.supply" &&
                  supply.resource_name == "__quorvel_assign__y" &&
                  supply.ast_path == "body[" + std::to_string(3 * n + 1 + i) + "]/value";
    }
    CHECK(pattern);
    CHECK(records[3 * n].inventory_kind() == "identifier.demand" && records[3 * n + 1].inventory_kind() == "identifier.supply");
    return counters.record_lookup_steps;
}

struct Interrupted {};

static void many_marker_growth() {
    // Each lookup compares a bounded number of names, however many records
    // came before it: doubling the markers doubles the work.
    const std::uint64_t small = check_many_markers(2000);
    const std::uint64_t large = check_many_markers(4000);
    CHECK(small > 0 && small <= 6 * 2000);
    CHECK(large <= 5 * small / 2);
    // The walk over a long module polls the interrupt check as it goes.
    const Module m = many_markers(2000);
    const ir::LineIndex lines("x\n");
    std::vector<extract::MarkerRecord> records;
    bool stopped = false;
    {
        // When the walk polls the check, the callback throws Interrupted, which unwinds out of the
        // walk. The braces tie the scope's lifetime to this one walk.
        const interrupt::Scope scope([] { throw Interrupted{}; });
        try {
            extract::walk_template_markers(m, lines, extract::collect_import_export_names(m), records, nullptr);
        } catch (const Interrupted&) {
            stopped = true;
        }
    }
    CHECK(stopped);
}

int main() {
    // The deep trees are built and freed on a thread with room for their
    // recursive destruction.
    on_thread(512 * 1024 * 1024, deep_trees);
    // This runs on the main thread's default stack.
    many_marker_growth();
    {
        // f(g, quorvel_hole(h))
        // quorvel_hole(d)
        const std::string source = "f(g, quorvel_hole(h))\nquorvel_hole(d)\n";
        Module m;
        std::vector<Expr> args;
        args.push_back(name("g", 2));
        std::vector<Expr> hole_args;
        hole_args.push_back(name("h", 18));
        args.push_back(call(name("quorvel_hole", 5), std::move(hole_args), 20));
        m.body.push_back(arena, statement(call(name("f", 0), std::move(args), 21)));
        std::vector<Expr> block_args;
        block_args.push_back(name("d", 35));
        m.body.push_back(arena, statement(call(name("quorvel_hole", 22), std::move(block_args), 37)));

        CHECK(!extract::find_placement_error(m, source));
        // The third argument, 9, is the line given to the production.block record and to
        // source_summary.
        auto records = extract::extract_template_inventory(m, source, 9);
        // A hole used as a call argument is recorded as hole.expr; a hole forming a whole
        // statement is recorded as hole.block; the module itself adds a production.block at ".".
        CHECK(records.size() == 3);
        CHECK(records[0].inventory_kind() == "hole.expr");
        CHECK(records[0].ast_path == "body[0]/value/args[1]");
        CHECK(records[0].authored_summary == "h at line 1");
        CHECK(records[0].semantic_summary == "hole.expr name=h owner=. build_path=.");
        CHECK(records[1].inventory_kind() == "hole.block");
        CHECK(records[1].surface_key() == "quorvel.surface.block.hole");
        CHECK(records[1].ast_path == "body[1]/value");
        CHECK(records[1].line == 2);
        CHECK(records[2].inventory_kind() == "production.block");
        CHECK(records[2].ast_path == ".");
        CHECK(records[2].authored_summary == "__block__ at line 9");
        CHECK(extract::source_summary(9, records.size()) == "compile line=9 records=3");
    }
    {
        // if quorvel_elif(e):
        //     pass
        const std::string source = "if quorvel_elif(e):\n    pass\n";
        Module m;
        std::vector<Expr> args;
        args.push_back(name("e", 16));
        std::vector<Stmt> body;
        body.push_back(Stmt(Range{24, 28}, Pass{}));
        m.body.push_back(arena, if_statement(call(name("quorvel_elif", 3), std::move(args), 18), std::move(body), 0, 28));
        // The marker is the test of a plain if, not of an elif, so placement is rejected.
        // check_marker_placement must raise a SchemaError carrying the same message.
        auto error = extract::find_placement_error(m, source);
        CHECK(error && *error == "quorvel_elif(...) at line 1 is valid only in real elif position");
        bool thrown = false;
        try {
            extract::check_marker_placement(m, source);
        } catch (const SchemaError& e) {
            thrown = std::string(e.what()) == *error;
        }
        CHECK(thrown);
    }
    {
        // x
        // quorvel_insert(t, v)
        const std::string source = "x\nquorvel_insert(t, v)\n";
        Module m;
        m.body.push_back(arena, statement(name("x", 0)));
        std::vector<Expr> args;
        args.push_back(name("t", 17));
        args.push_back(name("v", 20));
        m.body.push_back(arena, statement(call(name("quorvel_insert", 2), std::move(args), 22)));
        auto error = extract::find_authored_insert(m, source);
        CHECK(error && *error ==
              "quorvel_insert(...) is internal emitted-source metadata and cannot be authored directly at line 2");
        // the tree is not searched when the text does not mention the marker
        CHECK(!extract::find_authored_insert(m, "x\n"));
    }
    // The exit status is 1 when any check failed.
    std::printf(failures ? "failed\n" : "ok\n");
    return failures ? 1 : 0;
}
