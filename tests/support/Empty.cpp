// Keeps the fixture library non-empty before any fixture exists.
namespace test_support_anchor {}
