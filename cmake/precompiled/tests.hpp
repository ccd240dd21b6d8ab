// Besides the Asio headers, GoogleTest and GoogleMock, which every test
// program includes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
