! Makes a system, writes it to a file and reads it back, solves it with LAPACK's dposv and
! scores the answer: the exit status is 0 only when the answer passes.
!   solve_with_dposv [ORDER [FILE]]   (300 and system.txt by default)
program solve_with_dposv
  use, intrinsic :: iso_c_binding, only: c_double
  use, intrinsic :: iso_fortran_env, only: error_unit, int64
  use gen_test_system
  implicit none
  type(gts_test_system) :: made, system
  type(gts_error) :: error
  type(gts_score) :: score
  real(c_double), allocatable :: factor(:, :), solution(:, :)
  real(c_double) :: condition
  character(len=4096) :: argument
  character(len=:), allocatable :: path
  integer :: order, info

  order = 300
  path = 'system.txt'
  if (command_argument_count() >= 1) then
    call get_command_argument(1, argument)
    read (argument, *) order
  end if
  if (command_argument_count() >= 2) then
    call get_command_argument(2, argument)
    path = trim(argument)
  end if

  call gts_make(order, made, error)
  call stop_on_failure(error)
  call gts_write(made, path, error)
  call stop_on_failure(error)
  call gts_read(path, system, error)
  call stop_on_failure(error)
  ! Bit for bit: the file holds every value exactly.
  if (any(transfer([system%m, system%b], [0_int64]) /= transfer([made%m, made%b], [0_int64]))) then
    write (error_unit, '(a)') 'solve_with_dposv: the file read back differs from the system made'
    stop 2
  end if

  ! dposv overwrites its matrix with the factor and its right-hand side with the solution.
  factor = system%m
  solution = reshape(system%b, [order, 1])
  call dposv('L', order, 1, factor, order, solution, order, info)
  if (info /= 0) then
    write (error_unit, '(a, i0)') 'solve_with_dposv: dposv failed with info ', info
    stop 2
  end if
  call gts_score_solution(system, solution(:, 1), score, error)
  call stop_on_failure(error)
  ! The read leaves kappa_1 of this build's own file to be estimated when it is wanted.
  call gts_condition(system, condition, error)
  call stop_on_failure(error)

  print '(a, a)', 'gen_test_system ', gts_version()
  print '(a, i0)', 'order: ', system%order
  print '(a, es13.6)', 'condition number: ', condition
  print '(a, es13.6)', 'largest error: ', score%largest_error
  print '(a, g0.6)', 'scaled residual: ', score%scaled_residual
  print '(a, g0.6)', 'forward error ratio: ', score%forward_error_ratio
  if (score%passed /= 1) then
    print '(a)', 'verdict: FAILED'
    stop 1
  end if
  print '(a)', 'verdict: PASSED'

contains

  subroutine stop_on_failure(error)
    type(gts_error), intent(in) :: error
    if (error%status == GTS_OK) return
    write (error_unit, '(a, a)') 'solve_with_dposv: ', gts_message(error)
    stop 2
  end subroutine stop_on_failure
end program solve_with_dposv
