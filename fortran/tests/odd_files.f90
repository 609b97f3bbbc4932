! What the module finds in a system file, for the table of odd files that every face reads
! (tests/odd_files.txt): the status, the line, whether it is this build's, whether its one
! difference is a final line feed, and the first value of the known x, made not a number at
! NAN_INDEX (counting from 0) where given, that scores as not finite; then the message.
!   odd_files FILE [NAN_INDEX]
program odd_files
  use, intrinsic :: iso_c_binding, only: c_double
  use, intrinsic :: ieee_arithmetic, only: ieee_quiet_nan, ieee_value
  use gen_test_system
  implicit none
  type(gts_test_system) :: system
  type(gts_error) :: error
  type(gts_file_report) :: report
  type(gts_score) :: score
  real(c_double), allocatable :: x_hat(:)
  character(len=4096) :: path, argument
  integer :: nan_index
  integer(kind(error%line)) :: line

  call get_command_argument(1, path)
  nan_index = -1
  if (command_argument_count() >= 2) then
    call get_command_argument(2, argument)
    read (argument, *) nan_index
  end if
  call gts_read(trim(path), system, error, report=report)
  line = report%first_difference_line
  if (error%status /= GTS_OK) line = error%line
  if (error%status == GTS_OK) then
    x_hat = system%x
    if (nan_index >= 0) x_hat(nan_index + 1) = ieee_value(x_hat(1), ieee_quiet_nan)
    call gts_score_solution(system, x_hat, score, error)
  end if
  print '(i0, 1x, i0, 1x, i0, 1x, i0, 1x, i0)', error%status, line, report%same_as_this_build, &
    report%final_line_feed, score%first_non_finite
  print '(a)', gts_message(error)
end program odd_files
