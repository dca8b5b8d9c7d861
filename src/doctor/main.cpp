/*
 * Hands the arguments after the program's name to the doctor and returns its exit status.
 */
#include <iostream>

#include "common/logging.hpp"
#include "doctor/doctor.hpp"

int main(int argc, char** argv) {
    orx::logging::set_thread_name("MainThread");
    return orx::doctor::run_doctor(std::vector<std::string>(argv + 1, argv + argc), std::cout);
}
