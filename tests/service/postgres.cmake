# The PostgreSQL backend of shortlink-service against a real PostgreSQL server that the test program
# starts itself (tests/support/postgres-server.sh) and shares between its tests: registered as a few
# shards of the program, so that a server is made once for each.
add_executable(service_postgres_test
  ${CMAKE_CURRENT_LIST_DIR}/HttpTestClient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LinkLifeScenarios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpsScenarios.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceTestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/link_store_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postgres_client_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postgres_service_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/postgres_store_test.cpp)
target_link_libraries(service_postgres_test PRIVATE shortlink_service test_support GTest::gtest_main)
target_compile_definitions(service_postgres_test PRIVATE SHORTLINK_SERVICE_PATH="$<TARGET_FILE:shortlink-service>")
add_dependencies(service_postgres_test shortlink-service)
project_warnings(service_postgres_test)
project_sanitizers(service_postgres_test)
# Shards of the program run side by side, each with a server of its own (made in under a second).
set(POSTGRES_TEST_SHARDS 6)
math(EXPR POSTGRES_LAST_SHARD "${POSTGRES_TEST_SHARDS} - 1")
foreach(Shard RANGE ${POSTGRES_LAST_SHARD})
  add_test(NAME service.postgres.${Shard} COMMAND service_postgres_test)
  set_tests_properties(service.postgres.${Shard} PROPERTIES TIMEOUT 300
                       ENVIRONMENT "GTEST_TOTAL_SHARDS=${POSTGRES_TEST_SHARDS};GTEST_SHARD_INDEX=${Shard}")
endforeach()
