! What the module's test programs expect of each call: a failure is told on standard error with
! the case and the library's message, and counted; the program stops with status 1 at the end if
! any was.
module expectations
  use, intrinsic :: iso_fortran_env, only: error_unit
  use gen_test_system, only: gts_error, gts_message
  implicit none
  private
  public :: expect, fail, stop_on_failures
  integer :: failures = 0

contains

  subroutine expect(case, error, status)
    character(len=*), intent(in) :: case
    type(gts_error), intent(in) :: error
    integer, intent(in) :: status
    if (error%status == status) return
    call fail(case//': '//gts_message(error))
  end subroutine expect

  subroutine fail(what)
    character(len=*), intent(in) :: what
    character(len=4096) :: program
    call get_command_argument(0, program)
    write (error_unit, '(a)') basename(trim(program))//': '//what
    failures = failures + 1
  end subroutine fail

  subroutine stop_on_failures()
    if (failures > 0) stop 1
  end subroutine stop_on_failures

  function basename(path) result(name)
    character(len=*), intent(in) :: path
    character(len=:), allocatable :: name
    name = path(index(path, '/', back=.true.) + 1:)
  end function basename
end module expectations
