! The module's refused calls: each must end with its status and leave the program going, and a
! system of order 0 or less (no entries) is written and read back as the file of its order.
!   refused_calls SCRATCH_FOLDER
program refused_calls
  use, intrinsic :: iso_c_binding, only: c_double
  use gen_test_system
  use expectations
  implicit none
  type(gts_test_system) :: made, no_entries, default_system, read_back
  type(gts_error) :: error
  type(gts_score) :: score
  real(c_double), allocatable :: solution(:)
  real(c_double) :: nothing(0)
  character(len=4096) :: folder

  call get_command_argument(1, folder)
  call gts_make(100, made, error)
  call expect('order 100', error, GTS_OK)

  call gts_make(99, read_back, error)
  call expect('order 99', error, GTS_ARGUMENT)
  call gts_make(701, read_back, error)
  call expect('order 701', error, GTS_ARGUMENT)
  call gts_make(100, read_back, error, threads=-1)
  call expect('threads -1', error, GTS_ARGUMENT)
  call gts_make(100, read_back, error, options=gts_options())
  call expect('options without their size', error, GTS_ARGUMENT)
  call gts_make(100, read_back, error, options=gts_options_init())
  call expect('the default options', error, GTS_OK)
  call gts_write_order(50, trim(folder)//'/fifty.txt', error)
  call expect('order 50 written', error, GTS_ARGUMENT)
  call gts_score_solution(default_system, nothing, score, error)
  call expect('default system scored', error, GTS_ARGUMENT)
  call gts_reference_solution(default_system, solution, error)
  call expect('default system solved', error, GTS_ARGUMENT)
  call gts_score_solution(made, nothing, score, error)
  call expect('empty answer', error, GTS_SOLUTION)
  call gts_score_solution(made, made%x(1:99), score, error)
  call expect('answer one short', error, GTS_SOLUTION)
  call gts_read(trim(folder)//'/missing.txt', read_back, error)
  call expect('missing file', error, GTS_FILE)
  if (error%error_number == 0) call fail('missing file: no errno')

  call gts_make(-5, no_entries, error)
  call expect('order -5', error, GTS_OK)
  call gts_score_solution(no_entries, nothing, score, error)
  call expect('order -5 scored', error, GTS_ARGUMENT)
  call gts_write(no_entries, trim(folder)//'/minus_five.txt', error)
  call expect('order -5 written', error, GTS_OK)
  call gts_read(trim(folder)//'/minus_five.txt', read_back, error)
  call expect('order -5 read', error, GTS_OK)
  if (read_back%order /= -5) call fail('order -5 read: another order')

  call gts_score_solution(made, made%x, score, error)
  call expect('the known x scored', error, GTS_OK)
  if (score%passed /= 1) call fail('the known x: not passed')
  call stop_on_failures()
  print '(a)', 'every refused call refused, and the program went on'

end program refused_calls
